#include "engine/status_monitor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "support/fake_os.h"
#include "support/test_nodes.h"

namespace nimbrel {
namespace {

using std::chrono::milliseconds;
using ::testing::ElementsAre;
using testing::FakeChild;
using testing::FakeOs;
using testing::http_answer;
using testing::TestEngine;

NodeInfo tokyo() { return testing::ss_test_node("Tokyo 01", "tokyo.example", 8443, "c", "u"); }
NodeInfo tokyo_by_udp() {
  NodeInfo node = tokyo();
  TuicNode tuic;
  tuic.uuid = "u";
  node.kind = tuic;
  return node;
}

class Status : public ::testing::Test {
 protected:
  FakeOs os;
  TestEngine app{os.services()};

  // A live system-proxy connection to Tokyo 01 whose sample was taken `ago` before now.
  void connected(milliseconds ago, uint64_t up = 0, uint64_t down = 0) {
    app.state.core.lock()->child = std::make_unique<FakeChild>(os, 11);
    *app.state.current_node.lock() = tokyo();
    *app.state.traffic.lock() = TrafficSample{up, down, os.clock - ago};
    *app.state.controller_secret.lock() = "k3y";
  }
  nlohmann::ordered_json poll() { return status_to_json(poll_status(app)); }
};

TEST_F(Status, AQuicNodeIsMeasuredByUdpLikeAnyOtherNode) {
  connected(milliseconds(1000));
  app.state.current_node.lock()->value().kind = Hysteria2Node{};
  os.tcp_latency = 99;  // what a TCP connect would wrongly say of it
  os.quic_latency = 23;
  // Connected, it is judged through the tunnel as every kind is.
  os.http_answers.push_back(http_answer(200, R"({"delay": 41})"));
  os.http_answers.push_back(http_answer(200, R"({"uploadTotal": 0, "downloadTotal": 0})"));
  EXPECT_EQ(poll()["latency_ms"], 41);
  ASSERT_EQ(os.events.size(), 3u);
  EXPECT_EQ(os.events[1].rfind("http http://127.0.0.1:9097/proxies/proxy/delay", 0), 0u);
  EXPECT_EQ(node_check(app, tokyo_by_udp(), true)->target, "controller tokyo.example:8443");
  // Not connected through it, the node itself is measured: by UDP.
  const auto check = node_check(app, tokyo_by_udp(), false);
  ASSERT_TRUE(check.has_value());
  EXPECT_EQ(check->target, "udp tokyo.example:8443");
  os.events.clear();
  EXPECT_EQ(check->measure(), 23u);
  EXPECT_THAT(os.events, ElementsAre("quic probe tokyo.example:8443"));
}

TEST_F(Status, NothingRunningAndNoNode) {
  EXPECT_EQ(
      poll().dump(),
      R"({"connected":false,"latency_ms":0,"up_speed":0.0,"down_speed":0.0,"total_mb":0.0,"node_name":"","no_answer":false,"switching":false})");
  EXPECT_TRUE(os.events.empty());  // no probe, no controller request, no proxy switch
}

TEST_F(Status, SpeedsFromTwoCounterReadings) {
  connected(milliseconds(1000));
  os.http_answers.push_back(http_answer(200, R"({"delay": 37})"));
  os.http_answers.push_back(http_answer(200, R"({"uploadTotal": 2048, "downloadTotal": 1048576,
    "connections": []})"));
  EXPECT_EQ(
      poll().dump(),
      R"({"connected":true,"latency_ms":37,"up_speed":2.0,"down_speed":1024.0,"total_mb":1.0,"node_name":"Tokyo 01","no_answer":false,"switching":false})");
  // Connected in system-proxy mode too, the node is measured through the tunnel.
  ASSERT_EQ(os.events.size(), 3u);
  EXPECT_EQ(os.events[0], "poll 11");
  EXPECT_EQ(
      os.events[1].rfind("http http://127.0.0.1:9097/proxies/proxy/delay?timeout=3000&url=", 0),
      0u);
  EXPECT_EQ(os.events[2], "http http://127.0.0.1:9097/connections");
  EXPECT_THAT(os.requests.at(1).headers,
              ElementsAre(std::make_pair(std::string("Accept"), std::string("application/json")),
                          std::make_pair(std::string("Authorization"), std::string("Bearer k3y"))));
  EXPECT_EQ(os.requests.at(1).timeout, std::chrono::seconds(10));
  const TrafficSample sample = *app.state.traffic.lock();
  EXPECT_EQ(sample.upload, 2048u);
  EXPECT_EQ(sample.download, 1048576u);
  EXPECT_EQ(sample.at, os.clock);
}

TEST_F(Status, CounterEdgeCases) {
  struct Case {
    const char* name;
    milliseconds ago;
    uint64_t last_up, last_down;
    Result<HttpResponse> answer;
    double up, down, total;
    uint64_t sample_up, sample_down;
    bool sample_moved;
  };
  const Case cases[] = {
      // 50 ms apart: divided by the 0.2 s floor.
      {"floor", milliseconds(50), 0, 0,
       http_answer(200, R"({"uploadTotal":1024,"downloadTotal":2048})"), 5.0, 10.0,
       2048.0 / 1048576, 1024, 2048, true},
      // Counters went down: no delta, the lower values are the new baseline.
      {"restart", milliseconds(1000), 5000, 9000000,
       http_answer(200, R"({"uploadTotal":100,"downloadTotal":3145728})"), 0.0, 0.0, 3.0, 100,
       3145728, true},
      // Not an object: everything reads 0 and the sample drops to 0, 0.
      {"array", milliseconds(1000), 5000, 9000, http_answer(200, "[1,2]"), 0.0, 0.0, 0.0, 0, 0,
       true},
      // Members of the wrong kind read 0.
      {"kinds", milliseconds(2000), 0, 0,
       http_answer(200, R"({"uploadTotal":-5,"downloadTotal":1.5})"), 0.0, 0.0, 0.0, 0, 0, true},
      // A failed request leaves the sample as it was.
      {"refused", milliseconds(1000), 5000, 9000, Error{"Couldn't connect to server"}, 0.0, 0.0,
       0.0, 5000, 9000, false},
      {"unauthorized", milliseconds(1000), 5000, 9000, http_answer(401, ""), 0.0, 0.0, 0.0, 5000,
       9000, false},
      // An error status fails the request even when its body carries counters.
      {"server error", milliseconds(1000), 5000, 9000,
       http_answer(503, R"({"uploadTotal":8192,"downloadTotal":1048576})"), 0.0, 0.0, 0.0, 5000,
       9000, false},
      {"not json", milliseconds(1000), 5000, 9000, http_answer(200, "{oops"), 0.0, 0.0, 0.0, 5000,
       9000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeOs f;
    TestEngine a{f.services()};
    a.state.core.lock()->child = std::make_unique<FakeChild>(f, 11);
    const auto before = f.clock - c.ago;
    *a.state.traffic.lock() = TrafficSample{c.last_up, c.last_down, before};
    f.http_answers.push_back(c.answer);
    const StatusRecord s = poll_status(a);
    EXPECT_TRUE(s.connected);
    EXPECT_DOUBLE_EQ(s.up_speed, c.up);
    EXPECT_DOUBLE_EQ(s.down_speed, c.down);
    EXPECT_DOUBLE_EQ(s.total_mb, c.total);
    const TrafficSample sample = *a.state.traffic.lock();
    EXPECT_EQ(sample.upload, c.sample_up);
    EXPECT_EQ(sample.download, c.sample_down);
    EXPECT_EQ(sample.at, c.sample_moved ? f.clock : before);
  }
}

TEST_F(Status, CrashedCoreIsDroppedAndTheProxySwitchedOffOnce) {
  connected(milliseconds(1000));
  os.proxy_ours = true;
  os.child_state = ChildState::kExited;
  os.tcp_latency = 12;
  auto first = poll();
  EXPECT_EQ(first["connected"], false);
  EXPECT_EQ(first["node_name"], "Tokyo 01");
  EXPECT_EQ(first["latency_ms"], 12);
  EXPECT_EQ(first["down_speed"], 0.0);
  EXPECT_THAT(os.events,
              ElementsAre("poll 11", "proxy ours?", "proxy off", "tcp probe tokyo.example:8443"));
  EXPECT_FALSE(app.state.core.lock()->child);

  os.events.clear();
  os.clock += kCheckGap;  // the page's next poll: a node is measured at most this often
  EXPECT_EQ(poll()["connected"], false);
  EXPECT_THAT(os.events, ElementsAre("tcp probe tokyo.example:8443"));  // no second switch-off

  // A failed wait counts as exited too; a proxy the user pointed elsewhere meanwhile stays.
  connected(milliseconds(1000));
  os.proxy_ours = false;
  os.child_state = ChildState::kError;
  os.events.clear();
  os.clock += kCheckGap;
  EXPECT_EQ(poll()["connected"], false);
  EXPECT_THAT(os.events, ElementsAre("poll 11", "proxy ours?", "tcp probe tokyo.example:8443"));
}

TEST_F(Status, TunModeUsesTheProcessListAndTheControllerDelay) {
  *app.state.tun_mode.lock() = true;
  // Any process with "sing-box" in its name counts, even without a connect.
  os.listed = true;
  os.http_answers.push_back(http_answer(200, R"({"uploadTotal":0,"downloadTotal":0})"));
  auto s = poll();
  EXPECT_EQ(s["connected"], true);
  EXPECT_EQ(s["latency_ms"], 0);
  EXPECT_EQ(s["node_name"], "");

  *app.state.current_node.lock() = tokyo();
  os.events.clear();
  os.http_answers.push_back(http_answer(200, R"({"delay": 140})"));
  os.http_answers.push_back(http_answer(200, R"({"uploadTotal":0,"downloadTotal":0})"));
  s = poll();
  EXPECT_EQ(s["latency_ms"], 140);
  ASSERT_EQ(os.events.size(), 3u);
  EXPECT_EQ(os.events[0], "listed");
  EXPECT_EQ(
      os.events[1].rfind("http http://127.0.0.1:9097/proxies/proxy/delay?timeout=3000&url=", 0),
      0u);

  // Core gone in TUN mode: TCP latency, no traffic request, proxy untouched.
  os.listed = false;
  os.events.clear();
  os.tcp_latency = 9;
  s = poll();
  EXPECT_EQ(s["connected"], false);
  EXPECT_EQ(s["latency_ms"], 9);
  EXPECT_THAT(os.events, ElementsAre("listed", "tcp probe tokyo.example:8443"));
}

TEST_F(Status, LatencyIsMeasuredBesideThePollWhichReportsTheLastFigure) {
  std::vector<std::function<void()>> beside;  // measurements wait here until the test runs them
  app.services.run_beside = [&](std::function<void()> task) { beside.push_back(std::move(task)); };
  connected(milliseconds(1000));
  os.http_answers.push_back(http_answer(200, R"({"uploadTotal":0,"downloadTotal":0})"));

  // A node that never answers: the poll does not wait out the probe, it reports no figure yet.
  auto s = poll();
  EXPECT_EQ(s["latency_ms"], 0);
  EXPECT_EQ(s["connected"], true);
  EXPECT_THAT(os.events, ElementsAre("poll 11", "http http://127.0.0.1:9097/connections"));
  ASSERT_EQ(beside.size(), 1u);

  os.http_answers.push_back(http_answer(200, R"({"delay": 37})"));
  beside[0]();
  EXPECT_EQ(os.events.back().rfind("http http://127.0.0.1:9097/proxies/proxy/delay", 0), 0u);
  for (int i = 0; i < 5; ++i) {
    os.clock += std::chrono::seconds(30);
    os.http_answers.push_back(http_answer(200, R"({"uploadTotal":0,"downloadTotal":0})"));
    EXPECT_EQ(poll()["latency_ms"], 37);
  }
  EXPECT_EQ(beside.size(), 1u) << "through the tunnel the watch decides when to check";

  // A different node never inherits the old one's figure.
  *app.state.current_node.lock() = testing::ss_test_node("Osaka", "osaka.example", 443, "c", "u");
  os.http_answers.push_back(http_answer(200, R"({"uploadTotal":0,"downloadTotal":0})"));
  EXPECT_EQ(poll()["latency_ms"], 0);
  EXPECT_EQ(beside.size(), 2u);

  // The core gone, its node is measured by TCP, each poll a measurement's gap later.
  os.child_state = ChildState::kExited;
  os.tcp_latency = 12;
  poll();
  ASSERT_EQ(beside.size(), 3u);
  beside[2]();
  EXPECT_EQ(os.events.back(), "tcp probe osaka.example:443");
  EXPECT_EQ(poll()["latency_ms"], 12);
  EXPECT_EQ(beside.size(), 3u) << "a poll soon after the last measurement asks for none";
  os.clock += kCheckGap;
  poll();
  EXPECT_EQ(beside.size(), 4u) << "each poll a measurement's gap later asks for the next figure";
}

// A latency of 0 is a check without an answer only once a check has ended.
TEST_F(Status, NoAnswerOnlyAfterACheckThatEndedWithoutOne) {
  struct Case {
    const char* what;
    std::optional<const char*> delay_answer;  // nothing: the controller cannot be reached
    bool no_answer;
  };
  for (const Case c : {Case{"the delay test answers", R"({"delay": 12})", false},
                       Case{"the delay test fails", R"({"message": "timeout"})", true},
                       Case{"no controller", std::nullopt, true}}) {
    SCOPED_TRACE(c.what);
    TestEngine engine{os.services()};
    std::vector<std::function<void()>> beside;
    engine.services.run_beside = [&](std::function<void()> task) {
      beside.push_back(std::move(task));
    };
    engine.state.core.lock()->child = std::make_unique<FakeChild>(os, 11);
    *engine.state.current_node.lock() = tokyo();
    *engine.state.traffic.lock() = TrafficSample{0, 0, os.clock - milliseconds(1000)};
    *engine.state.controller_secret.lock() = "k3y";
    os.http_answers.clear();
    auto s = status_to_json(poll_status(engine));
    EXPECT_EQ(s["latency_ms"], 0);
    EXPECT_EQ(s["no_answer"], false) << "the first check still runs";
    ASSERT_EQ(beside.size(), 1u);
    if (c.delay_answer)
      os.http_answers.push_back(http_answer(c.no_answer ? 504 : 200, *c.delay_answer));
    beside[0]();
    s = status_to_json(poll_status(engine));
    EXPECT_EQ(s["no_answer"], c.no_answer);
    EXPECT_EQ(s["switching"], false) << "the engine never says it switches";
  }
}

}  // namespace
}  // namespace nimbrel
