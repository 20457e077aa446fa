/*
 * Checks the ranking, the death rule and both failover paths against a fake system, without real
 * time or network. The ranking and rule tests are mostly tables of inputs with the expected
 * result. The failover tests script two things: the queue of delay answers that decides whether a
 * tunnel check passes, and the map of probe times that decides which candidates answer. They then
 * compare the node in the shared state, the notices and the number of core starts. Queue order
 * matters, because each connection attempt consumes answers from the front.
 */
#include "engine/failover.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "subscription/tcp_probe.h"
#include "support/fake_os.h"
#include "support/test_nodes.h"

namespace nimbrel {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using ::testing::ElementsAre;
using testing::FakeOs;
using testing::http_answer;
using testing::TestEngine;

// The secret is derived from the name, so two nodes made for one server under different names
// still share an address but differ in their credentials.
NodeInfo node(const std::string& name, const std::string& server, uint16_t port = 443) {
  return testing::vless_test_node(name, server, port, "secret-" + name, server);
}

std::vector<std::string> names(const std::vector<NodeInfo>& nodes) {
  std::vector<std::string> out;
  for (const auto& n : nodes) out.push_back(n.name);
  return out;
}

TEST(NodeRanking, NextFastestAreTheAnsweringOthersFastestFirst) {
  // a_again has the server and port of A, so a time recorded for a.example belongs to both. That
  // is what the case about another name relies on.
  const NodeInfo a = node("A", "a.example"), b = node("B", "b.example"), c = node("C", "c.example"),
                 d = node("D", "d.example"), a_again = node("A via other name", "a.example"),
                 e = node("E", "e.example");
  NodeInfo f = node("F", "f.example");
  f.unsupported = "不支持：xhttp 传输";
  struct Case {
    const char* what;
    std::map<std::string, uint64_t> latency;  // by server; absent: never probed
    size_t count;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"fastest first",
       {{"b.example", 90}, {"c.example", 30}, {"d.example", 60}},
       3,
       {"C", "D", "B"}},
      {"the count bounds the list",
       {{"b.example", 90}, {"c.example", 30}, {"d.example", 60}},
       2,
       {"C", "D"}},
      {"a probe that did not answer, or none, leaves a node out",
       {{"b.example", 0}, {"c.example", 30}},
       3,
       {"C"}},
      {"a tie goes to the earlier node",
       {{"b.example", 50}, {"c.example", 50}, {"d.example", 50}},
       3,
       {"B", "C", "D"}},
      {"the current node's address never comes back under another name",
       {{"a.example", 5}, {"e.example", 70}},
       3,
       {"E"}},
      {"a node the core cannot speak is never a candidate",
       {{"f.example", 1}, {"e.example", 70}},
       3,
       {"E"}},
      {"nothing answered", {}, 3, {}},
  };
  for (const Case& c_ : cases) {
    NodeRanking ranking;
    // A fresh ranking per case keeps times from leaking between cases. The list order B, C, D is
    // also what settles the tie at 50 ms.
    ranking.set_nodes({a, b, c, d, a_again, e, f});
    for (const auto& [server, ms] : c_.latency) ranking.record(probe_address(server, 443), ms);
    // A is the current node throughout, so it must be missing from the result even when its
    // address has the best time, as with 5 ms against 70 ms for E.
    EXPECT_EQ(names(ranking.next_fastest(a, c_.count)), c_.expected) << c_.what;
  }
}

TEST(NodeRanking, ANewListKeepsWhatIsKnownOfItsAddresses) {
  NodeRanking ranking;
  ranking.set_nodes({node("A", "a.example"), node("B", "b.example")});
  ranking.record(probe_address("b.example", 443), 40);
  // Every name changes while two addresses stay. B2 inherits the 40 ms measured for B, C2 has no
  // time and is left out, and A2 is the current node.
  ranking.set_nodes({node("A2", "a.example"), node("B2", "b.example"), node("C2", "c.example")});
  EXPECT_EQ(names(ranking.next_fastest(node("A2", "a.example"), 3)),
            std::vector<std::string>{"B2"});
}

TEST(DeadNodeRule, DeadOnlyAfterFailedChecksLastingLongEnough) {
  using Clock = DeadNodeRule::Clock;
  // A fixed start makes the verdicts exact: the times in the table are milliseconds after it, and
  // nothing sleeps.
  const Clock::time_point t0{seconds(100)};
  struct Check {
    uint64_t number;
    bool answered;
    int at_ms;
  };
  struct Case {
    const char* what;
    std::vector<Check> checks;
    int judged_at_ms;
    bool dead;
  };
  // The limit of 5 s is inclusive and runs from the last good check, not from the first failure:
  // failures at 1 s and 2 s are no death at 4 s but are one at 5 s. In the case with an answer at
  // 3 s, two failures follow, yet only 4 s have passed at 7 s. Number 0 equals the rule's initial
  // number, so those readings count for nothing.
  const Case cases[] = {
      {"one lost check is no death", {{1, false, 1000}}, 9000, false},
      {"failed checks for a short while", {{1, false, 1000}, {2, false, 2000}}, 4000, false},
      {"failed checks for long enough", {{1, false, 1000}, {2, false, 2000}}, 5000, true},
      {"a dark node: two checks of 3 s each",
       {{1, true, 0}, {2, false, 3000}, {3, false, 6000}},
       6000,
       true},
      {"an answer in between starts again",
       {{1, false, 1000}, {2, false, 2000}, {3, true, 3000}, {4, false, 4000}, {5, false, 5000}},
       7000,
       false},
      {"the same check read twice counts once", {{1, false, 1000}, {1, false, 2000}}, 9000, false},
      {"no check measured yet", {{0, false, 1000}, {0, false, 2000}}, 9000, false},
  };
  for (const Case& c : cases) {
    DeadNodeRule rule;
    rule.restart(t0);
    for (const Check& check : c.checks) {
      rule.observe(check.number, check.answered, t0 + milliseconds(check.at_ms));
    }
    EXPECT_EQ(rule.dead(t0 + milliseconds(c.judged_at_ms)), c.dead) << c.what;
  }
}

TEST(DeadNodeRule, AfterItWasActedOnNoNewVerdictUntilTheNodeAnswersAgain) {
  using Clock = DeadNodeRule::Clock;
  const Clock::time_point t0{seconds(100)};
  DeadNodeRule rule;
  rule.restart(t0);
  rule.observe(1, false, t0 + seconds(1));
  rule.observe(2, false, t0 + seconds(6));
  ASSERT_TRUE(rule.dead(t0 + seconds(6)));
  rule.settle();
  // Another failure must not undo settle(); only the answer numbered 4 does.
  rule.observe(3, false, t0 + seconds(7));
  EXPECT_FALSE(rule.dead(t0 + seconds(60))) << "a settled death is not judged again";
  rule.observe(4, true, t0 + seconds(61));
  rule.observe(5, false, t0 + seconds(62));
  rule.observe(6, false, t0 + seconds(67));
  // Counted from the answer at 61 s: two failures and 6 s without a good check, so the verdict is
  // allowed again.
  EXPECT_TRUE(rule.dead(t0 + seconds(67))) << "a node that came back may die again";
}

// The fake's delay probe answers come from a queue: a tunnel check that fails takes three.
void tunnel_fails(FakeOs& os) {
  // Queue all three, since a leftover or lacking answer would shift what the next connection
  // attempt reads.
  for (int i = 0; i < 3; ++i) os.http_answers.push_back(http_answer(502, ""));
}
void tunnel_works(FakeOs& os) { os.http_answers.push_back(http_answer(200, R"({"delay": 60})")); }

// Member order matters here: engine is built from os.services(), so os has to be declared before
// it.
class Failover : public ::testing::Test {
 protected:
  FakeOs os;
  TestEngine engine{os.services()};
  std::map<std::string, uint64_t> probe_ms;  // by address; absent answers 0
  std::vector<std::string> probed;
  std::vector<std::string> notices;
  FailoverNotice notice = [this](const std::string& text) { notices.push_back(text); };
  const NodeInfo a = node("A", "a.example"), b = node("B", "b.example"), c = node("C", "c.example"),
                 d = node("D", "d.example");

  void SetUp() override {
    std::filesystem::create_directories(os.data_dir);
    // An address missing from probe_ms answers 0, which failover treats as no answer, so a test
    // lists only the nodes that should respond. Each call is noted in probed, including those that
    // answer 0.
    engine.services.tcp_probe = [this](const std::string& address) {
      probed.push_back(address);
      const auto it = probe_ms.find(address);
      return it == probe_ms.end() ? uint64_t{0} : it->second;
    };
    // Gives the starting order A, B, C, D at 10 to 40 ms. With A as the failing node, B and C are
    // the two tried at connect, and B, C and D the three probed later.
    auto ranking = engine.state.ranking.lock();
    ranking->set_nodes({a, b, c, d});
    ranking->record(probe_address("a.example", 443), 10);
    ranking->record(probe_address("b.example", 443), 20);
    ranking->record(probe_address("c.example", 443), 30);
    ranking->record(probe_address("d.example", 443), 40);
  }
  // Counts events that begin with "start ", one for each attempt that got as far as starting the
  // core.
  size_t core_starts() const {
    return std::count_if(os.events.begin(), os.events.end(),
                         [](const std::string& e) { return e.rfind("start ", 0) == 0; });
  }
  std::string current() {
    const auto node = *engine.state.current_node.lock();
    return node ? node->name : "(none)";
  }
};

TEST_F(Failover, AnAutomaticPickWhoseTunnelFailsGivesWayToTheNextFastest) {
  // A uses up the three failing answers and B gets the working one, hence two core starts.
  tunnel_fails(os);
  tunnel_works(os);
  const auto connected = connect_with_failover(engine, a, true, notice);
  ASSERT_TRUE(connected.ok()) << connected.error();
  EXPECT_EQ(connected->name, "B");
  EXPECT_EQ(current(), "B");
  EXPECT_THAT(notices, ElementsAre("正在尝试下一个节点：B"));
  EXPECT_EQ(core_starts(), 2u);
}

TEST_F(Failover, AtConnectAtMostTwoMoreNodesAreTriedThenTheFirstFailureIsReported) {
  // Nine failing answers cover A, B and C. The error returned is that of A, and no node is left as
  // the current one.
  for (int i = 0; i < 3; ++i) tunnel_fails(os);
  tunnel_works(os);  // a fourth node would have worked: it is never tried
  const auto connected = connect_with_failover(engine, a, true, notice);
  ASSERT_FALSE(connected.ok());
  EXPECT_EQ(connected.error(), "连接失败：隧道不可达，请检查节点或网络");
  EXPECT_THAT(notices, ElementsAre("正在尝试下一个节点：B", "正在尝试下一个节点：C"));
  EXPECT_EQ(core_starts(), 3u);
  EXPECT_EQ(current(), "(none)");
}

TEST_F(Failover, ANodeTheUserChoseIsNeverReplacedAtConnect) {
  tunnel_fails(os);
  tunnel_works(os);
  // The same queue as for the automatic pick, with only the flag changed: B would have worked, yet
  // one core start shows it was not tried.
  const auto connected = connect_with_failover(engine, a, false, notice);
  ASSERT_FALSE(connected.ok());
  EXPECT_EQ(connected.error(), "连接失败：隧道不可达，请检查节点或网络");
  EXPECT_TRUE(notices.empty());
  EXPECT_EQ(core_starts(), 1u);
}

TEST_F(Failover, OnlyADeadTunnelLeadsToAnotherNodeAtConnect) {
  // The core fails to start, so the error differs from the tunnel text that failover compares
  // with, and the ranking is not consulted.
  os.start_error = "无法启动代理核心";
  const auto connected = connect_with_failover(engine, a, true, notice);
  ASSERT_FALSE(connected.ok());
  EXPECT_EQ(connected.error(), "无法启动代理核心");
  EXPECT_TRUE(notices.empty());
}

// Starts each test connected to A. Events are cleared afterwards, so core_starts() counts only
// what the switch itself does; notices are still empty, because a first attempt that succeeds
// announces nothing.
class DeadNode : public Failover {
 protected:
  void SetUp() override {
    Failover::SetUp();
    tunnel_works(os);
    ASSERT_TRUE(connect_with_failover(engine, a, true, notice).ok());
    os.events.clear();
  }
};

TEST_F(DeadNode, TheFastestAnsweringCandidateTakesOverAndIsAnnounced) {
  // The fresh times overrule the ranking: B was the next fastest at 20 ms but is now silent, and D
  // at 25 ms beats C at 70 ms although it was ranked last.
  probe_ms = {{"b.example:443", 0}, {"c.example:443", 70}, {"d.example:443", 25}};
  tunnel_works(os);
  const auto switched = leave_dead_node(engine, a, true, notice);
  ASSERT_TRUE(switched.has_value());
  EXPECT_EQ(switched->name, "D");
  EXPECT_EQ(current(), "D");
  EXPECT_THAT(notices, ElementsAre("节点 A 无响应，已切换到 D"));
  // Only the next few candidates are probed, never the dead node or the whole list.
  std::sort(probed.begin(), probed.end());
  EXPECT_THAT(probed, ElementsAre("b.example:443", "c.example:443", "d.example:443"));
  EXPECT_THAT(os.log_lines, ::testing::Contains("节点 A 无响应，已切换到 D"));
  EXPECT_THAT(os.log_lines, ::testing::Contains("node not answering: " + node_log_form(a)));
}

TEST_F(DeadNode, AQuicCandidateIsMeasuredByUdpAndRankedAlike) {
  NodeInfo quic = node("H", "h.example");
  Hysteria2Node hy2;
  hy2.obfs = "salamander";
  hy2.obfs_password = "op";
  quic.kind = hy2;
  {
    auto ranking = engine.state.ranking.lock();
    ranking->set_nodes({a, quic, c});
    ranking->record(probe_address("h.example", 443), 15);
  }
  std::vector<std::string> by_udp;
  engine.services.quic_probe = [&](const std::string& address, const std::string& obfs) {
    by_udp.push_back(address + " " + obfs);
    return address == "h.example:443" ? uint64_t{12} : uint64_t{0};
  };
  // A TCP connect to a QUIC port would say 99 and lose to C.
  probe_ms = {{"c.example:443", 30}, {"h.example:443", 99}};
  tunnel_works(os);
  const auto switched = leave_dead_node(engine, a, true, notice);
  ASSERT_TRUE(switched.has_value());
  EXPECT_EQ(switched->name, "H");
  // Sealed with the node's own salamander password, which its server needs before answering.
  EXPECT_THAT(by_udp, ElementsAre("h.example:443 op"));
  EXPECT_THAT(probed, ElementsAre("c.example:443"));
}

TEST_F(DeadNode, ACandidateThatAnswersButCarriesNoTunnelGivesWayToTheNext) {
  probe_ms = {{"b.example:443", 20}, {"c.example:443", 30}};
  // The failing answers go to B, the faster of the two, and the working one to C. Only the final
  // switch is announced; the failed attempt on B gives no notice.
  tunnel_fails(os);
  tunnel_works(os);
  const auto switched = leave_dead_node(engine, a, true, notice);
  ASSERT_TRUE(switched.has_value());
  EXPECT_EQ(switched->name, "C");
  EXPECT_THAT(notices, ElementsAre("节点 A 无响应，已切换到 C"));
}

TEST_F(DeadNode, WhenNoCandidateAnswersTheConnectionIsLeftAndTheUserChooses) {
  // probe_ms is empty, so all three candidates answer 0 and no connection is attempted. The old
  // connection must stay untouched: A is still current, no core was started and the proxy was not
  // turned off.
  const auto switched = leave_dead_node(engine, a, true, notice);
  EXPECT_FALSE(switched.has_value());
  EXPECT_THAT(notices, ElementsAre("节点 A 无响应，请选择其他节点"));
  EXPECT_EQ(current(), "A");
  EXPECT_EQ(core_starts(), 0u);
  EXPECT_EQ(std::count(os.events.begin(), os.events.end(), "proxy off"), 0);
}

TEST_F(DeadNode, WithSwitchingOffNothingElseIsProbedAndTheUserChooses) {
  // B would answer, so the empty probed list shows that the flag stops the work before probing,
  // not that candidates were lacking.
  probe_ms = {{"b.example:443", 20}};
  const auto switched = leave_dead_node(engine, a, false, notice);
  EXPECT_FALSE(switched.has_value());
  EXPECT_THAT(notices, ElementsAre("节点 A 无响应，请选择其他节点"));
  EXPECT_TRUE(probed.empty());
  EXPECT_EQ(current(), "A");
}

TEST_F(DeadNode, EveryCandidateFailingItsTunnelIsReportedWithTheReason) {
  // Only B answers its probe, so its tunnel failure is the last one and its text ends the notice.
  probe_ms = {{"b.example:443", 20}};
  tunnel_fails(os);
  const auto switched = leave_dead_node(engine, a, true, notice);
  EXPECT_FALSE(switched.has_value());
  EXPECT_THAT(notices,
              ElementsAre("节点 A 无响应，切换失败：连接失败：隧道不可达，请检查节点或网络"));
}

TEST_F(DeadNode, ANodeTheUserHasLeftMeanwhileIsNotActedOn) {
  probe_ms = {{"b.example:443", 20}};
  *engine.state.current_node.lock() = c;  // the user switched to C before the failover ran
  // Caught by the first comparison with the current node, before anything is announced or probed.
  EXPECT_FALSE(leave_dead_node(engine, a, true, notice).has_value());
  EXPECT_TRUE(notices.empty());
  EXPECT_TRUE(probed.empty());
  EXPECT_EQ(core_starts(), 0u);
}

}  // namespace
}  // namespace nimbrel
