#include "engine/connection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "common/os_error.h"
#include "engine/core_control.h"
#include "engine/path_text.h"
#include "nimbrel/build_config.h"
#include "support/fake_os.h"
#include "support/test_nodes.h"

namespace nimbrel {
namespace {

using ::testing::ElementsAre;
using testing::FakeChild;
using testing::FakeOs;
using testing::http_answer;
using testing::TestEngine;

// Paths as the product composes and logs them: the platform's separators, UTF-8.
const std::string kDevCore = path_text(std::filesystem::path(build_config::kDevDir) / "binaries" /
                                       "sing-box-x86_64-pc-windows-msvc.exe");
const std::string kConfig =
    path_text(std::filesystem::path("/tmp/nimbrel-fake-data") / "config.json");
const std::string kDelayUrl =
    std::string("http://127.0.0.1:9097/proxies/proxy/delay?timeout=3000&url=") +
    build_config::kCheckUrl;

NodeInfo node() {
  NodeInfo node =
      testing::vless_test_node("Tokyo 01", "tokyo.example", 443, "secret-uuid", "tokyo.example");
  node.flag = "🇯🇵";
  return node;
}

// The kill sequence with no survivor.
const std::vector<std::string> kKills = {"kill sing-box-x86_64-pc-windows-msvc.exe",
                                         "kill sing-box.exe", "sleep 400", "listed"};

std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

class Connect : public ::testing::Test {
 protected:
  FakeOs os;
  TestEngine app{os.services()};

  void SetUp() override { std::filesystem::create_directories(os.data_dir); }
  Status run() {
    app.services = os.services();
    return connect_node(app, node());
  }
};

TEST_F(Connect, SystemProxySuccessRunsEveryStepInOrder) {
  os.http_answers.push_back(http_answer(200, R"({"delay": 87})"));
  const auto connect_time = os.clock + std::chrono::milliseconds(400);
  ASSERT_TRUE(run().ok());

  // The core is seen alive before the proxy points at it, before the probe and before success.
  EXPECT_EQ(os.events,
            concat({kKills,
                    {"write " + kConfig, "start " + kDevCore + " " + kConfig, "poll 4242",
                     "proxy on", "sleep 1500", "poll 4242", "http " + kDelayUrl, "poll 4242"}}));
  EXPECT_THAT(os.log_lines, ElementsAre("connect called: " + node_log_form(node()),
                                        "config written (tun=false): " + kConfig,
                                        "sidecar path: " + kDevCore, "sing-box spawned pid=4242",
                                        "system proxy set (http)", "tunnel verified"));
  EXPECT_EQ(os.log_path, os.data_dir / "connect.log");
  for (const auto& line : os.log_lines) EXPECT_EQ(line.find("secret-uuid"), std::string::npos);

  // The probe carries the secret that went into the config, and nothing logs it.
  const std::string secret = "00112233445566778899aabbccddeeff";
  EXPECT_NE(os.written_config.find("\"secret\": \"" + secret + "\""), std::string::npos);
  ASSERT_EQ(os.requests.size(), 1u);
  EXPECT_THAT(os.requests[0].headers,
              ElementsAre(std::make_pair(std::string("Authorization"), "Bearer " + secret)));
  // A core that accepts the connection but never answers must not hold the command for good.
  EXPECT_EQ(os.requests[0].timeout, std::chrono::seconds(10));
  for (const auto& line : os.log_lines) EXPECT_EQ(line.find(secret), std::string::npos);

  ASSERT_TRUE(app.state.core.lock()->child);
  EXPECT_EQ(app.state.core.lock()->child->id(), 4242u);
  EXPECT_EQ(*app.state.current_node.lock(), node());
  const TrafficSample sample = *app.state.traffic.lock();
  EXPECT_EQ(sample.upload, 0u);
  EXPECT_EQ(sample.download, 0u);
  EXPECT_EQ(sample.at, connect_time);
}

TEST_F(Connect, FailedTunnelCheckProbesThreeTimesThenStops) {
  os.http_answers.push_back(http_answer(503, R"({"message": "timeout"})"));
  os.http_answers.push_back(http_answer(504, ""));
  // Third probe: nothing answers.
  const auto connect_time = os.clock + std::chrono::milliseconds(400);
  const auto result = run();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "连接失败：隧道不可达，请检查节点或网络");

  EXPECT_EQ(os.events, concat({kKills,
                               {"write " + kConfig, "start " + kDevCore + " " + kConfig,
                                "poll 4242", "proxy on", "sleep 1500", "poll 4242",
                                "http " + kDelayUrl, "sleep 800", "poll 4242", "http " + kDelayUrl,
                                "sleep 800", "poll 4242", "http " + kDelayUrl, "sleep 800",
                                "proxy ours?", "proxy off", "terminate 4242"},
                               kKills}));
  EXPECT_THAT(os.log_lines,
              ElementsAre("connect called: " + node_log_form(node()),
                          "config written (tun=false): " + kConfig, "sidecar path: " + kDevCore,
                          "sing-box spawned pid=4242", "system proxy set (http)",
                          "tunnel verify FAILED, cleaning up"));
  EXPECT_FALSE(app.state.core.lock()->child);
  EXPECT_FALSE(*app.state.current_node.lock());
  EXPECT_EQ(app.state.traffic.lock()->at, connect_time);
}

TEST_F(Connect, SecondProbeSucceedsAfterOneRetry) {
  os.http_answers.push_back(http_answer(503, R"({"message": "x"})"));
  os.http_answers.push_back(http_answer(200, R"({"delay": 120})"));
  const auto start = os.clock;
  ASSERT_TRUE(run().ok());
  // 400 ms of kill pause, 1.5 s, one retry wait.
  EXPECT_EQ(os.clock - start, std::chrono::milliseconds(400 + 1500 + 800));
  EXPECT_EQ(os.log_lines.back(), "tunnel verified");
}

TEST_F(Connect, TunModeStartsElevatedAndLeavesTheSystemProxyAlone) {
  *app.state.tun_mode.lock() = true;
  app.state.core.lock()->child = std::make_unique<FakeChild>(os, 7);  // from an earlier connect
  os.http_answers.push_back(http_answer(200, R"({"delay": 0})"));
  ASSERT_TRUE(run().ok());
  EXPECT_EQ(os.events, concat({kKills,
                               {"write " + kConfig, "start elevated " + kDevCore + " " + kConfig,
                                "sleep 1500", "listed", "http " + kDelayUrl, "listed"}}));
  EXPECT_THAT(os.log_lines,
              ElementsAre("connect called: " + node_log_form(node()),
                          "config written (tun=true): " + kConfig, "sidecar path: " + kDevCore,
                          "sing-box spawned as admin (tun)", "tunnel verified"));
  EXPECT_NE(os.written_config.find("\"tun-in\""), std::string::npos);
  // The elevated side is handed the text itself, nothing to read back from the user's file.
  EXPECT_EQ(os.elevated_config_text, os.written_config);
  EXPECT_FALSE(app.state.core.lock()->child);  // dropped, not terminated
  EXPECT_EQ(*app.state.current_node.lock(), node());
}

TEST_F(Connect, EarlyFailuresReturnTheirTextAndStopThere) {
  struct Case {
    const char* name;
    std::function<void(FakeOs&, TestEngine&)> arrange;
    std::string error;
    size_t log_lines;
    std::vector<std::string> last_events;
  };
  // A data directory whose parent is a plain file cannot be created.
  const auto blocker = std::filesystem::path(::testing::TempDir()) / "nimbrel-data-blocker";
  std::filesystem::remove_all(blocker);
  std::ofstream(blocker) << "x";
  std::error_code mkdir_error;
  std::filesystem::create_directories(blocker / "data", mkdir_error);
  ASSERT_TRUE(mkdir_error);

  const std::vector<Case> cases = {
      {"data dir",
       [](FakeOs& f, TestEngine&) { f.dir_error = "无法确定应用数据目录"; },
       "无法确定应用数据目录",
       0,
       {}},
      {"create dir",
       [&](FakeOs& f, TestEngine&) { f.data_dir = blocker / "data"; },
       os_error_text(mkdir_error),
       0,
       {}},
      {"write",
       [](FakeOs& f, TestEngine&) { f.write_error = "Permission denied (os error 13)"; },
       "Permission denied (os error 13)",
       2,
       {"write " + kConfig}},
      {"secret",
       [](FakeOs& f, TestEngine&) { f.secret_error = "getrandom failed (os error 38)"; },
       "getrandom failed (os error 38)",
       2,
       {"listed"}},
      {"start",
       [](FakeOs& f, TestEngine&) { f.start_error = "No such file or directory (os error 2)"; },
       "No such file or directory (os error 2)",
       4,
       {"start " + kDevCore + " " + kConfig}},
      {"elevated",
       [](FakeOs& f, TestEngine& a) {
         f.elevated_error = "提权启动失败(代码 5)";
         *a.state.tun_mode.lock() = true;
       },
       "提权启动失败(代码 5)",
       4,
       {"start elevated " + kDevCore + " " + kConfig}},
      // The core started for it is stopped before the answer; the proxy was never set.
      {"proxy", [](FakeOs& f, TestEngine&) { f.proxy_error = "系统代理设置不可写"; },
       "系统代理设置不可写", 5,
       concat({{"poll 4242", "proxy on", "proxy ours?", "terminate 4242"}, kKills})},
      // Its ports held by another program, the core is gone before the proxy is set.
      {"core exited", [](FakeOs& f, TestEngine&) { f.child_state = ChildState::kExited; },
       kCoreExitedText, 5, concat({{"poll 4242", "proxy ours?", "terminate 4242"}, kKills})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeOs f;
    TestEngine a{f.services()};
    c.arrange(f, a);
    a.services = f.services();
    const auto result = connect_node(a, node());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(f.log_lines.size(), c.log_lines);
    // Every step that fails names itself and its cause in the log.
    if (c.log_lines > 1 && c.error != kCoreExitedText) {
      const std::string& line = f.log_lines.back();
      EXPECT_NE(line.find(" failed: " + c.error), std::string::npos) << line;
    }
    // Before the first log line nothing of the system has been touched, not even old cores.
    if (c.log_lines == 0) {
      EXPECT_TRUE(f.events.empty());
    }
    ASSERT_GE(f.events.size(), c.last_events.size());
    EXPECT_EQ(std::vector<std::string>(f.events.end() - c.last_events.size(), f.events.end()),
              c.last_events);
    EXPECT_TRUE(f.requests.empty());  // no tunnel check
    EXPECT_FALSE(*a.state.current_node.lock());
    EXPECT_FALSE(a.state.core.lock()->child) << "a core is left behind";
  }
}

TEST_F(Connect, ACoreThatEndsByItselfIsNotAskedAndNotConnected) {
  struct Case {
    const char* name;
    bool tun;
    int polls_until_exit;
    std::vector<std::string> after_start;
  };
  const std::vector<Case> cases = {
      // Gone when the tunnel check begins: nothing is sent to whoever holds its ports.
      {"during the wait",
       false,
       1,
       {"poll 4242", "proxy on", "sleep 1500", "poll 4242", "proxy ours?", "proxy off",
        "terminate 4242"}},
      // Gone by the time the check succeeded.
      {"after the check",
       false,
       2,
       {"poll 4242", "proxy on", "sleep 1500", "poll 4242", "http " + kDelayUrl, "poll 4242",
        "proxy ours?", "proxy off", "terminate 4242"}},
      // TUN: the elevated core no longer listed.
      {"tun", true, -1, {"sleep 1500", "listed", "proxy ours?"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeOs f;
    TestEngine a{f.services()};
    *a.state.tun_mode.lock() = c.tun;
    f.polls_until_exit = c.polls_until_exit;
    f.http_answers.push_back(http_answer(200, R"({"delay": 5})"));
    f.elevated_core_dies = c.tun;
    a.services = f.services();
    const auto start = f.events.size();
    const auto result = connect_node(a, node());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), kCoreExitedText);
    EXPECT_EQ(f.log_lines.back(), "sing-box exited, cleaning up");
    const std::string started =
        c.tun ? "start elevated " + kDevCore + " " + kConfig : "start " + kDevCore + " " + kConfig;
    const auto at = std::find(f.events.begin() + start, f.events.end(), started);
    ASSERT_NE(at, f.events.end());
    EXPECT_EQ(std::vector<std::string>(at + 1, at + 1 + c.after_start.size()), c.after_start);
    EXPECT_FALSE(*a.state.current_node.lock());
    EXPECT_FALSE(a.state.core.lock()->child);
  }
}

// A core that refused its configuration said why: that reason, not a guess at the ports.
TEST_F(Connect, ACoreThatEndsByItselfIsReportedWithItsOwnLastErrorLine) {
  const std::string line =
      "FATAL[0000] create service: initialize outbound[0]: unknown method: nonsense-cipher";
  for (const bool tun : {false, true}) {
    SCOPED_TRACE(tun ? "tun" : "system proxy");
    FakeOs f;
    TestEngine a{f.services()};
    *a.state.tun_mode.lock() = tun;
    f.polls_until_exit = 0;
    f.elevated_core_dies = tun;
    f.core_error = line;
    a.services = f.services();
    const auto result = connect_node(a, node());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), kCoreExitedBecauseText + line);
    EXPECT_EQ(f.log_lines.back(), "sing-box exited: " + line);
  }
}

// Holds a fake core start until the test lets it go.
class StartGate {
 public:
  void hold() {
    std::unique_lock lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_; });
  }
  void wait_entered() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return entered_; });
  }
  void release() {
    const std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool released_ = false;
};

// Quit runs beside the command queue and the process ends once it returns, while a connect may
// still be on the command thread: nothing that connect does may outlast the quit.
TEST(Quit, DuringACoreStartLeavesNoCoreRunningAndNoProxySet) {
  for (const bool tun : {false, true}) {
    SCOPED_TRACE(tun ? "tun" : "system proxy");
    FakeOs os;
    std::filesystem::create_directories(os.data_dir);
    os.http_answers.push_back(http_answer(200, R"({"delay": 5})"));  // the tunnel would pass
    os.on_kill = [&] { os.listed = false; };                         // a kill ends listed cores
    StartGate gate;
    os.on_start = [&] { gate.hold(); };
    TestEngine app{os.services()};
    *app.state.tun_mode.lock() = tun;

    // What happens once quit has returned would happen after the process ended.
    std::atomic<bool> quit_returned = false;
    std::atomic<int> after_quit = 0;
    EngineHost& e = app.services;
    e.cores.start = [&, start = e.cores.start](const auto& exe, const auto& config) {
      auto child = start(exe, config);
      if (quit_returned) ++after_quit;
      return child;
    };
    e.system.set_proxy = [&, set = e.system.set_proxy](bool on) {
      if (on && quit_returned) ++after_quit;
      return set(on);
    };

    Status connected;
    std::thread command([&] { connected = connect_node(app, node()); });
    gate.wait_entered();
    std::thread quit([&] {
      EXPECT_TRUE(close_connection(app).ok());
      quit_returned = true;
    });
    // A start made under the core's lock keeps quit waiting until the core is recorded; one made
    // outside it (the elevated start waits for the user) is overtaken by the whole quit.
    if (!app.state.core.held()) {
      while (!quit_returned) std::this_thread::yield();
    }
    gate.release();
    quit.join();
    command.join();

    EXPECT_EQ(after_quit, 0) << "a core started or the proxy set after quit returned";
    EXPECT_FALSE(os.proxy_ours);
    EXPECT_FALSE(os.listed) << "a core left running";
    EXPECT_FALSE(app.state.core.lock()->child);
    const auto started = std::count_if(os.events.begin(), os.events.end(), [](const auto& event) {
      return event.starts_with("start ") && !event.starts_with("start elevated");
    });
    EXPECT_EQ(std::count(os.events.begin(), os.events.end(), "terminate 4242"), started)
        << "a started core was never ended";
    EXPECT_FALSE(*app.state.current_node.lock());
    // The plain start may win the race to the lock and even connect before quit stops it; the
    // elevated one always returns after the quit, which it must not outlast.
    if (tun) {
      ASSERT_FALSE(connected.ok());
      EXPECT_EQ(connected.error(), kClosingText);
      EXPECT_TRUE(os.requests.empty()) << "the tunnel was checked after quit";
    }
  }
}

TEST(Quit, AConnectAfterItStartsNothingAndSetsNothing) {
  for (const bool tun : {false, true}) {
    SCOPED_TRACE(tun ? "tun" : "system proxy");
    FakeOs os;
    std::filesystem::create_directories(os.data_dir);
    os.http_answers.push_back(http_answer(200, R"({"delay": 5})"));
    TestEngine app{os.services()};
    *app.state.tun_mode.lock() = tun;
    ASSERT_TRUE(close_connection(app).ok());
    os.events.clear();
    const auto result = connect_node(app, node());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), kClosingText);
    for (const auto& event : os.events) {
      EXPECT_FALSE(event.starts_with("start") || event == "proxy on") << event;
    }
    EXPECT_FALSE(app.state.core.lock()->child);
    EXPECT_FALSE(*app.state.current_node.lock());
  }
}

TEST(ControllerDelayProbe, OnlyANonNegativeIntegerDelayCounts) {
  struct Case {
    int status;
    const char* body;
    bool ok;
    uint64_t delay;
  };
  for (const Case c :
       {Case{200, R"({"delay": 120})", true, 120}, Case{200, R"({"delay": 0})", true, 0},
        Case{200, R"({"delay": -1})", false, 0}, Case{200, R"({"delay": 1.5})", false, 0},
        Case{200, R"({"delay": "12"})", false, 0}, Case{200, R"({"message": "ok"})", false, 0},
        Case{200, R"([120])", false, 0}, Case{200, "not json", false, 0},
        Case{503, R"({"delay": 120})", false, 0}, Case{304, R"({"delay": 120})", false, 0},
        Case{401, R"({"message": "Unauthorized"})", false, 0}}) {
    SCOPED_TRACE(c.body);
    FakeOs os;
    TestEngine app{os.services()};
    os.http_answers.push_back(http_answer(c.status, c.body));
    const auto probe = controller_delay_probe(app);
    EXPECT_EQ(probe.ok, c.ok);
    EXPECT_EQ(probe.delay_ms, c.delay);
  }
}

// Quit's stop is the same stop, after marking the engine closing.
TEST(StopConnection, KillsUnderTheChildLockAndForgetsTheNodeAfterwards) {
  for (const auto stop : {stop_connection, close_connection}) {
    FakeOs os;
    TestEngine app{os.services()};
    app.state.core.lock()->child = std::make_unique<FakeChild>(os, 9);
    *app.state.current_node.lock() = node();
    std::vector<std::string> seen;
    os.on_kill = [&] {
      seen.push_back(std::string(app.state.core.held() ? "child held" : "child free") +
                     (app.state.current_node.lock()->has_value() ? ", node kept" : ", node gone"));
    };
    os.proxy_ours = true;
    app.services = os.services();
    EXPECT_TRUE(stop(app).ok());
    EXPECT_EQ(os.events, concat({{"proxy ours?", "proxy off", "terminate 9"}, kKills}));
    EXPECT_THAT(seen, ElementsAre("child held, node kept", "child held, node kept"));
    EXPECT_FALSE(app.state.core.held());
    EXPECT_FALSE(*app.state.current_node.lock());
    EXPECT_FALSE(app.state.core.lock()->child);
    EXPECT_EQ(app.state.core.lock()->closing, stop == close_connection);
  }
}

TEST(StopConnection, WithNothingRunningKillsAndLeavesAProxyThatIsNotItsOwn) {
  FakeOs os;
  TestEngine app{os.services()};
  *app.state.tun_mode.lock() = true;
  EXPECT_TRUE(stop_connection(app).ok());
  EXPECT_EQ(os.events, concat({{"proxy ours?"}, kKills}));
  EXPECT_TRUE(*app.state.tun_mode.lock());
}

TEST(KillCoreProcesses, ASurvivorGetsTheElevatedKillAndItsAnswerIsWaitedFor) {
  const struct {
    const char* name;
    std::string kill_error;
    std::string result;
  } cases[] = {
      {"approved", "", ""},
      {"declined", "提权结束失败(代码 126)",
       std::string(kCoreSurvivedText) + "（提权结束失败(代码 126)）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeOs os;
    os.listed = true;
    os.elevated_kill_error = c.kill_error;
    const auto services = os.services();
    const Status stopped = kill_core_processes(services.cores, services.clock);
    EXPECT_EQ(stopped.ok() ? "" : stopped.error(), c.result);
    // Listed again after the answer: the survivor is seen, not assumed gone.
    EXPECT_EQ(os.events, concat({kKills, {"kill elevated", "listed"}}));
  }
}

// The elevated TUN core outlives a declined kill: the user hears so, and neither the page's
// connection nor the routes the core holds are given up as if stopped.
TEST(StopConnection, ACoreThatSurvivesIsReportedAndTheConnectionKept) {
  for (const auto stop : {stop_connection, close_connection}) {
    FakeOs os;
    os.listed = true;
    os.elevated_kill_error = "提权结束失败(代码 126)";
    TestEngine app{os.services()};
    *app.state.tun_mode.lock() = true;
    *app.state.current_node.lock() = node();
    const Status stopped = stop(app);
    ASSERT_FALSE(stopped.ok());
    EXPECT_TRUE(stopped.error().starts_with(kCoreSurvivedText)) << stopped.error();
    EXPECT_EQ(*app.state.current_node.lock(), node());
    EXPECT_EQ(std::count(os.events.begin(), os.events.end(), "kill elevated"), 1);
  }
}

// A switch asks once: the stop's answer ends the old core, so the connect after it finds none to
// ask about; and an old core that would not go is never joined by a new one.
TEST_F(Connect, ASwitchAsksOnceAndNeverStartsBesideASurvivor) {
  for (const bool declined : {false, true}) {
    SCOPED_TRACE(declined ? "declined" : "approved");
    os.events.clear();
    os.listed = true;  // the TUN core of the node being left
    os.elevated_kill_error = declined ? "提权结束失败(代码 126)" : "";
    os.http_answers.push_back(http_answer(200, R"({"delay": 3})"));
    *app.state.tun_mode.lock() = true;
    app.services = os.services();
    const Status stopped = stop_connection(app);
    const Status connected = connect_node(app, node());
    EXPECT_EQ(stopped.ok(), !declined);
    EXPECT_EQ(std::count(os.events.begin(), os.events.end(), "kill elevated"), declined ? 2 : 1);
    const bool started = std::any_of(os.events.begin(), os.events.end(),
                                     [](const auto& e) { return e.starts_with("start"); });
    EXPECT_EQ(started, !declined);
    if (declined) {
      ASSERT_FALSE(connected.ok());
      EXPECT_TRUE(connected.error().starts_with(kCoreSurvivedText)) << connected.error();
    } else {
      EXPECT_TRUE(connected.ok());
    }
  }
}

TEST(FindCoreExecutable, ExecutableFolderInNameOrderThenPackageFolderThenFallback) {
  const auto dir = std::filesystem::path(::testing::TempDir()) / "nimbrel-find-core";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::vector<std::string> names = {"sing-box-x86_64-pc-windows-msvc.exe", "sing-box.exe",
                                          "sing-box"};
  const auto package = dir / "lib" / "nimbrel";
  std::filesystem::create_directories(package);
  const auto find = [&] { return find_core_executable(dir, package, "/proj", names, "sing-box"); };
  EXPECT_EQ(find(), std::filesystem::path("/proj/binaries/sing-box"));
  // An installed package's folder comes after the executable's own and before the fallback.
  std::ofstream(package / "sing-box") << "x";
  EXPECT_EQ(find(), package / "sing-box");
  EXPECT_EQ(find_core_executable(dir, "", "/proj", names, "sing-box"),
            std::filesystem::path("/proj/binaries/sing-box"));
  std::ofstream(dir / "sing-box") << "x";
  EXPECT_EQ(find(), dir / "sing-box");
  std::ofstream(dir / "sing-box.exe") << "x";
  EXPECT_EQ(find(), dir / "sing-box.exe");
  std::ofstream(dir / "sing-box-x86_64-pc-windows-msvc.exe") << "x";
  EXPECT_EQ(find(), dir / "sing-box-x86_64-pc-windows-msvc.exe");
  // No look into a "binaries" folder beside the executable.
  const auto other = dir / "other";
  std::filesystem::create_directories(other / "binaries");
  std::ofstream(other / "binaries" / "sing-box.exe") << "x";
  EXPECT_EQ(find_core_executable(other, "", "/proj", names, "sing-box"),
            std::filesystem::path("/proj/binaries/sing-box"));
}

}  // namespace
}  // namespace nimbrel
