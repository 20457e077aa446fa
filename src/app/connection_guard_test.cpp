#include "app/connection_guard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <future>
#include <map>
#include <tuple>

#include "app/client_settings.h"
#include "app/commands.h"
#include "app/tray_status.h"
#include "engine/connection.h"
#include "subscription/tcp_probe.h"
#include "support/fake_app_services.h"
#include "support/fake_os.h"
#include "support/fake_tray.h"
#include "support/test_nodes.h"

namespace nimbrel {
namespace {

using std::chrono::seconds;
using ::testing::ElementsAre;
using testing::FakeOs;
using testing::http_answer;

NodeInfo node(const std::string& name, const std::string& server) {
  return testing::vless_test_node(name, server, 443, "secret-" + name, server);
}

// The guard driven round by round on the fake clock; its failovers run on a real queue. The
// controller answers by the connected node: its delay test from `delay_ms` (0 fails it), its list
// of connections from `connections`.
class Guard : public ::testing::Test {
 protected:
  FakeOs os;
  App app{AppServices(os.services())};
  std::map<std::string, uint64_t> probe_ms;  // by address; absent answers 0
  std::map<std::string, uint64_t> delay_ms;  // by node name; absent answers 0
  std::deque<uint64_t> next_delays;          // taken before delay_ms, one per delay test
  std::string connections = R"({"uploadTotal": 0, "downloadTotal": 0, "connections": []})";
  std::vector<std::string> probed;
  int delay_tests = 0;
  uint64_t core_errors = 0;  // error lines in the core's output
  const NodeInfo a = node("A", "a.example"), b = node("B", "b.example");

  void SetUp() override {
    app.services = testing::services_keeping_files(os);
    app.services.tcp_probe = [this](const std::string& address) {
      const std::lock_guard lock(os.mutex);
      probed.push_back(address);
      const auto it = probe_ms.find(address);
      return it == probe_ms.end() ? uint64_t{0} : it->second;
    };
    app.services.http = [this](const HttpRequest& request) -> Result<HttpResponse> {
      const std::lock_guard lock(os.mutex);
      if (request.url.ends_with("/connections")) return http_answer(200, connections);
      if (request.url.find("/proxies/proxy/delay") == std::string::npos) {
        return Error{"unexpected " + request.url};
      }
      ++delay_tests;
      uint64_t ms = 0;
      if (!next_delays.empty()) {
        ms = next_delays.front();
        next_delays.pop_front();
      } else if (const auto n = *app.state.current_node.lock(); n && delay_ms.contains(n->name)) {
        ms = delay_ms[n->name];
      }
      if (ms == 0) return http_answer(504, "");
      return http_answer(200, R"({"delay": )" + std::to_string(ms) + "}");
    };
    app.services.cores.error_count = [this] {
      const std::lock_guard lock(os.mutex);
      return core_errors;
    };
    probe_ms = {{"a.example:443", 10}, {"b.example:443", 20}};
    delay_ms = {{"A", 50}, {"B", 40}};
    app.state.ranking.lock()->set_nodes({a, b});
    for (const auto& [address, ms] : probe_ms) app.state.ranking.lock()->record(address, ms);
    ASSERT_TRUE(commands::connect(app, a, true).ok());
    probed.clear();
    delay_tests = 0;
  }

  // `rounds` rounds of the watch, one second apart; then whatever they queued has run.
  void watch(CommandQueue& queue, ConnectionGuard& guard, int rounds) {
    for (int i = 0; i < rounds; ++i) {
      {
        const std::lock_guard lock(os.mutex);
        os.clock += seconds(1);
      }
      guard.watch_once();
    }
    std::promise<void> drained;
    queue.post([&] { drained.set_value(); });
    drained.get_future().wait();
  }
  // Rounds until the connection has left A, at most `limit`.
  int rounds_until_switched(CommandQueue& queue, ConnectionGuard& guard, int limit) {
    for (int i = 1; i <= limit; ++i) {
      watch(queue, guard, 1);
      if (current() != "A") return i;
    }
    return -1;
  }
  std::string current() {
    const auto n = *app.state.current_node.lock();
    return n ? n->name : "(none)";
  }
  std::vector<std::string> notices() {
    auto taken = commands::take_notices(app);
    std::vector<std::string> out;
    for (const auto& text : *taken) out.push_back(text.get<std::string>());
    return out;
  }
  void set_connections(const std::string& body) {
    const std::lock_guard lock(os.mutex);
    connections = body;
  }
};

// The calm interval is drawn at its shortest: 20 s.
double shortest() { return 0.0; }

TEST_F(Guard, ANodeThatStopsAnsweringIsLeftForTheNextWithoutTheUser) {
  CommandQueue queue;
  ConnectionGuard guard(app, queue, false, shortest);
  watch(queue, guard, 3);
  EXPECT_EQ(current(), "A") << "a node that answers stays";

  delay_ms["A"] = 0;
  watch(queue, guard, 2);
  EXPECT_EQ(current(), "A") << "two seconds of silence are no death";
  EXPECT_TRUE(notices().empty());

  // Idle, nothing shows the death before the next calm check; then the checks come fast.
  const int rounds = rounds_until_switched(queue, guard, 40);
  EXPECT_GT(rounds, 0);
  EXPECT_LE(rounds, 20);
  EXPECT_EQ(current(), "B");
  EXPECT_THAT(notices(), ElementsAre("节点 A 无响应，已切换到 B"));
}

// A node whose port accepts and then holds: its TCP probe answers, but the connections through it
// get nothing back, and so does the delay test through it.
TEST_F(Guard, ANodeThatAcceptsAndCarriesNothingIsLeftSoonAfterItsConnectionsStall) {
  CommandQueue queue;
  ConnectionGuard guard(app, queue, false, shortest);
  watch(queue, guard, 6);
  ASSERT_EQ(delay_tests, 0) << "calm: no check yet";
  delay_ms["A"] = 0;
  const std::string stalled =
      R"({"uploadTotal": 900, "downloadTotal": 0, "connections": [)"
      R"({"id": "c1", "upload": 900, "download": 0, "chains": ["proxy"]}]})";
  set_connections(stalled);
  const int rounds = rounds_until_switched(queue, guard, 30);
  EXPECT_GT(rounds, 0);
  EXPECT_LE(rounds, 6) << "the stall, then one failed check, is death";
  EXPECT_EQ(current(), "B");
  EXPECT_THAT(notices(), ElementsAre("节点 A 无响应，已切换到 B"));
  for (const auto& address : probed) EXPECT_NE(address, "a.example:443") << "no TCP verdict";
}

// A node that refuses or resets: its connections end too soon to be listed, but the core says so.
TEST_F(Guard, ANodeThatRefusesIsLeftSoonAfterTheCoreReportsFailures) {
  CommandQueue queue;
  ConnectionGuard guard(app, queue, false, shortest);
  watch(queue, guard, 6);
  delay_ms["A"] = 0;
  {
    const std::lock_guard lock(os.mutex);
    core_errors = 3;
  }
  const int rounds = rounds_until_switched(queue, guard, 30);
  EXPECT_GT(rounds, 0);
  EXPECT_LE(rounds, 3) << "the error lines, then two failed checks back to back";
  EXPECT_EQ(current(), "B");
}

TEST_F(Guard, StalledConnectionsThroughANodeThatStillAnswersAreNoDeath) {
  CommandQueue queue;
  ConnectionGuard guard(app, queue, false, shortest);
  set_connections(R"({"uploadTotal": 900, "downloadTotal": 0, "connections": [)"
                  R"({"id": "long-poll", "upload": 900, "download": 0, "chains": ["proxy"]}]})");
  watch(queue, guard, 60);
  EXPECT_EQ(current(), "A");
  EXPECT_TRUE(notices().empty());
  // The stall cost one check beside the calm ones.
  EXPECT_LE(delay_tests, 4);
  EXPECT_GE(delay_tests, 3);
}

// With the window hidden the tray is all the user sees: its line tells the switch, also over the
// polls' rewrites, until the notice has had its time; then it shows the connection again.
TEST_F(Guard, TheTraysLineTellsTheSwitchForAWhileThenTheConnectionAgain) {
  const auto tray = std::make_shared<testing::FakeTray>();
  *app.state.tray_menu.lock() = tray;
  CommandQueue queue;
  ConnectionGuard guard(app, queue, false, shortest);
  delay_ms["A"] = 0;
  watch(queue, guard, 30);
  ASSERT_EQ(current(), "B");
  const std::string switched = "节点 A 无响应，已切换到 B";
  ASSERT_FALSE(tray->texts.empty());
  EXPECT_EQ(tray->texts.back(), switched);
  EXPECT_EQ(tray->tooltips.back(), "Nimbrel加速 · " + switched);

  update_tray_status(app, true, "B", 12, 3);  // a poll soon after
  EXPECT_EQ(tray->texts.back(), switched);
  {
    const std::lock_guard lock(os.mutex);
    os.clock += kTrayNoticeHold;
  }
  update_tray_status(app, true, "B", 12, 3);
  EXPECT_EQ(tray->texts.back(), "已连接 · B · ↓12.0 ↑3.0 KB/s");
}

TEST_F(Guard, ADisconnectEndsTheTraysNotice) {
  const auto tray = std::make_shared<testing::FakeTray>();
  *app.state.tray_menu.lock() = tray;
  show_tray_notice(app, "节点 A 无响应，请选择其他节点");
  EXPECT_EQ(tray->texts.back(), "节点 A 无响应，请选择其他节点");
  update_tray_status(app, false, "", 0, 0);
  EXPECT_EQ(tray->texts.back(), "未连接");
  update_tray_status(app, true, "B", 1, 1);  // connected again at once: the notice is gone
  EXPECT_EQ(tray->texts.back(), "已连接 · B · ↓1.0 ↑1.0 KB/s");
}

TEST_F(Guard, WithSwitchingOffTheUserIsToldOnceAndNothingElseIsProbed) {
  ASSERT_TRUE(commands::set_auto_switch(app, false).ok());
  EXPECT_EQ(*commands::get_auto_switch(app), false);
  CommandQueue queue;
  ConnectionGuard guard(app, queue, false, shortest);
  delay_ms["A"] = 0;
  watch(queue, guard, 60);
  EXPECT_EQ(current(), "A");
  EXPECT_THAT(notices(), ElementsAre("节点 A 无响应，请选择其他节点"));
  EXPECT_TRUE(probed.empty());
}

// What the page is told while the connected node dies: from its first check without an answer,
// "switching", until the client is on the next node.
TEST_F(Guard, TheStatusSaysSwitchingFromTheFirstFailedCheckUntilTheSwitch) {
  CommandQueue queue;
  ConnectionGuard guard(app, queue, false, shortest);
  const auto polled = [&] {
    const auto st = *commands::status(app);
    return std::make_tuple(st["node_name"].get<std::string>(), st["no_answer"].get<bool>(),
                           st["switching"].get<bool>());
  };
  watch(queue, guard, 1);
  EXPECT_EQ(polled(), std::make_tuple("A", false, false));
  delay_ms["A"] = 0;
  bool told = false;
  for (int round = 0; round < 60 && current() == "A"; ++round) {
    watch(queue, guard, 1);
    const auto [name, no_answer, switching] = polled();
    if (name != "A") break;
    if (no_answer) told = true;
    if (told) {
      EXPECT_TRUE(switching) << "round " << round;
    }
  }
  EXPECT_TRUE(told) << "the failed check was shown before the switch";
  ASSERT_EQ(current(), "B");
  EXPECT_EQ(polled(), std::make_tuple("B", false, false));
}

// A client that stays on the dead node says so: no answer, but no switch under way.
TEST_F(Guard, TheStatusSaysNoSwitchWhenTheClientStaysOnTheDeadNode) {
  struct Case {
    const char* what;
    bool auto_switch;
    uint64_t b_ms;
  };
  for (const Case c : {Case{"switching off", false, 20}, Case{"no other node answers", true, 0}}) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(commands::set_auto_switch(app, c.auto_switch).ok());
    CommandQueue queue;
    ConnectionGuard guard(app, queue, false, shortest);
    delay_ms["A"] = 0;
    probe_ms["b.example:443"] = c.b_ms;
    delay_ms["B"] = c.b_ms;
    watch(queue, guard, 60);
    ASSERT_EQ(current(), "A");
    EXPECT_THAT(notices(), ElementsAre("节点 A 无响应，请选择其他节点"));
    const auto st = *commands::status(app);
    EXPECT_EQ(st["no_answer"], true);
    EXPECT_EQ(st["switching"], false);
    // The node answers again: a later death is a new one.
    delay_ms["A"] = 10;
    watch(queue, guard, 45);
    EXPECT_FALSE(app.state.kept_dead_node.lock()->has_value());
  }
}

// Each check is traffic through the node: while it answers, one every 20 to 40 s, however often
// the page polls.
TEST_F(Guard, ChecksAreRareWhileTheNodeAnswersAlsoWhenThePageAlsoPolls) {
  CommandQueue queue;
  ConnectionGuard guard(app, queue, false, shortest);
  for (int i = 0; i < 100; ++i) {
    {
      const std::lock_guard lock(os.mutex);
      os.clock += seconds(1);
    }
    (void)commands::status(app);
    guard.watch_once();
  }
  // The poll's first figure, then the watch's checks 20 s apart.
  EXPECT_EQ(delay_tests, 5);
  EXPECT_TRUE(probed.empty()) << "no TCP probe of a connected node";
}

TEST_F(Guard, AfterAWakeTheTunnelIsCheckedAtOnceAndADeadOneLeft) {
  CommandQueue queue;
  ConnectionGuard guard(app, queue, false, shortest);
  // A tunnel that answers: nothing happens.
  guard.check_tunnel_now();
  // One failed look is the network still coming up; the second answers.
  next_delays = {0, 40};
  guard.check_tunnel_now();
  watch(queue, guard, 0);
  EXPECT_EQ(current(), "A");
  EXPECT_TRUE(notices().empty());

  // Dead twice: failover at once, without waiting for the checks to add up.
  next_delays = {0, 0};
  guard.check_tunnel_now();
  watch(queue, guard, 0);
  EXPECT_EQ(current(), "B");
  EXPECT_THAT(notices(), ElementsAre("节点 A 无响应，已切换到 B"));
}

TEST_F(Guard, NoCheckTakenWhileTheClientItselfSwitchesCountsTowardsADeath) {
  CommandQueue queue;
  ConnectionGuard guard(app, queue, false, shortest);
  watch(queue, guard, 2);
  delay_ms["A"] = 0;
  delay_tests = 0;
  {
    // A node or mode switch of the client's own, long enough for a verdict many times over.
    const OwnChange switching(app.state);
    watch(queue, guard, 60);
    // A wake heard meanwhile looks at nothing.
    guard.check_tunnel_now();
    watch(queue, guard, 0);
  }
  EXPECT_EQ(current(), "A");
  EXPECT_TRUE(notices().empty()) << "a check taken during the switch counted";
  EXPECT_EQ(delay_tests, 0) << "the node was measured during the switch";
  // After it, the node is judged afresh and its death still found.
  EXPECT_GT(rounds_until_switched(queue, guard, 60), 0);
  EXPECT_EQ(current(), "B");
  EXPECT_THAT(notices(), ElementsAre("节点 A 无响应，已切换到 B"));
}

TEST_F(Guard, AModeSwitchStartsTheCountingAgain) {
  CommandQueue queue;
  ConnectionGuard guard(app, queue, false, shortest);
  // Trouble first, so that checks come back to back and the failures add up.
  set_connections(R"({"uploadTotal": 0, "downloadTotal": 0, "connections": []})");
  delay_ms["A"] = 0;
  const int alone = rounds_until_switched(queue, guard, 60);
  ASSERT_GT(alone, 1) << "a death takes more than one round";
  (void)notices();
  // Again, with the user flipping the mode one round before the death would be found: the old
  // connection is judged afresh, not from the checks before the switch.
  SetUp();
  CommandQueue queue2;
  ConnectionGuard guard2(app, queue2, false, shortest);
  delay_ms["A"] = 0;
  watch(queue2, guard2, alone - 1);
  ASSERT_EQ(current(), "A");
  ASSERT_TRUE(commands::set_tun_mode(app, false).ok());
  watch(queue2, guard2, 1);
  EXPECT_EQ(current(), "A");
  EXPECT_TRUE(notices().empty());
}

TEST(AutoSwitchSetting, OnByDefaultAndKeptInTheDataFolder) {
  FakeOs os;
  App app{testing::services_keeping_files(os)};
  EXPECT_TRUE(auto_switch_enabled(app)) << "no file yet";
  ASSERT_TRUE(save_auto_switch(app, false).ok());
  App restarted{testing::services_keeping_files(os)};
  EXPECT_FALSE(auto_switch_enabled(restarted));
  ASSERT_TRUE(save_auto_switch(restarted, true).ok());
  EXPECT_TRUE(auto_switch_enabled(app));

  os.write_error = "No space left on device";
  const auto failed = save_auto_switch(app, false);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "无法保存设置(settings.json)：No space left on device");
}

TEST(TunDnsSetting, DefaultsThenTheUsersKeptABadOneRefusedAndNothingSaved) {
  FakeOs os;
  App app{testing::services_keeping_files(os)};
  EXPECT_EQ(*commands::get_tun_dns(app), nlohmann::json::parse(R"({"direct": "", "remote":
                                                                "tcp://8.8.8.8"})"));
  ASSERT_TRUE(commands::set_tun_dns(app, "223.5.5.5", "https://1.1.1.1/dns-query").ok());
  App restarted{testing::services_keeping_files(os)};
  EXPECT_EQ(tun_dns_settings(restarted), (TunDns{"223.5.5.5", "https://1.1.1.1/dns-query"}));

  const auto refused = commands::set_tun_dns(app, "223.5.5.5", "tcp://dns.google");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), std::string(kBadRemoteDnsText) +
                                 "tcp://dns.google（须经节点连接：填 tcp://、tls:// 或 https:// "
                                 "加 IP 地址，如 tcp://8.8.8.8、https://1.1.1.1/dns-query）");
  EXPECT_FALSE(commands::set_tun_dns(app, "resolver.lan", "tcp://8.8.8.8").ok());
  EXPECT_EQ(tun_dns_settings(app), (TunDns{"223.5.5.5", "https://1.1.1.1/dns-query"}));
  // Saving one setting keeps the others.
  ASSERT_TRUE(save_auto_switch(app, false).ok());
  EXPECT_EQ(tun_dns_settings(app), (TunDns{"223.5.5.5", "https://1.1.1.1/dns-query"}));
  EXPECT_FALSE(auto_switch_enabled(app));

  // The connect takes them as they are now; a file spoiled by hand gives the defaults.
  os.http_answers.push_back(http_answer(200, R"({"delay": 50})"));
  ASSERT_TRUE(commands::connect(app, node("A", "a.example"), false).ok());
  EXPECT_EQ(*app.state.tun_dns.lock(), (TunDns{"223.5.5.5", "https://1.1.1.1/dns-query"}));
  const auto dir = app.services.app_data_dir();
  ASSERT_TRUE(dir.ok());
  os.files[*dir / kSettingsFileName] = R"({"dns_direct": "nonsense", "dns_remote": 7})";
  EXPECT_EQ(tun_dns_settings(app), TunDns());
}

}  // namespace
}  // namespace nimbrel
