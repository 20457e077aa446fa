#include "app/dispatch.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>

#include "common/json_input.h"
#include "support/fake_app_services.h"
#include "support/fake_os.h"

namespace nimbrel {
namespace {

using nlohmann::json;

class DispatchTest : public ::testing::Test {
 protected:
  testing::FakeAppServices recorder;
  App app{recorder.services()};

  // Duplicate keys have to survive parsing, since an ordinary parse would merge them and the
  // repeated `uuid` case could never be reported.
  std::optional<CommandResult> run(std::string_view name, const char* args) {
    return dispatch(app, name, parse_json_keeping_duplicates(args));
  }
};

// The names are near misses of real ones: other letter case, a trailing space or newline, a
// missing _cmd suffix. The empty name would also match a table entry left uninitialized.
TEST_F(DispatchTest, NamesOutsideTheTableAreNotHandled) {
  for (const char* name : {"Status", "STATUS", "status ", "", "get_version\n", "fetch_nodes"}) {
    EXPECT_FALSE(run(name, "{}").has_value()) << name;
  }
  EXPECT_EQ(command_not_found_text("Status"), "command Status not found");
}

TEST_F(DispatchTest, ArgumentErrorsNameArgumentAndCommand) {
  struct Case {
    const char* command;
    const char* args;
    const char* error;
  };
  const Case cases[] = {
      {"ping_node", R"({"port":80})",
       "invalid args `server` for command `ping_node`: missing required key server"},
      {"ping_node", R"({"server":"h","port":70000})",
       "invalid args `port` for command `ping_node`: expected an integer from 0 to 65535"},
      {"ping_node", R"({"server":"h","port":"80"})",
       "invalid args `port` for command `ping_node`: expected an integer from 0 to 65535"},
      {"ping_node", R"({"server":"h","port":65536})",
       "invalid args `port` for command `ping_node`: expected an integer from 0 to 65535"},
      {"ping_node", R"({"server":"h","port":-1})",
       "invalid args `port` for command `ping_node`: expected an integer from 0 to 65535"},
      // Table order: `server` is decoded before `port`.
      {"ping_node", R"({"server":5,"port":"x"})",
       "invalid args `server` for command `ping_node`: expected a string"},
      {"ping_node", R"({"server":"h","port":443,"proto":17})",
       "invalid args `proto` for command `ping_node`: expected a string or null"},
      {"ping_node", R"({"server":"h","port":443,"proto":"tuic","obfs_password":1})",
       "invalid args `obfs_password` for command `ping_node`: expected a string or null"},
      {"set_tun_mode", "{}",
       "invalid args `enabled` for command `set_tun_mode`: missing required key enabled"},
      {"set_tun_mode", R"({"enabled":"true"})",
       "invalid args `enabled` for command `set_tun_mode`: expected a boolean"},
      {"fetch_nodes_cmd", R"({"url":5})",
       "invalid args `url` for command `fetch_nodes_cmd`: expected a string or null"},
      {"nb_login", R"({"password":"p"})",
       "invalid args `email` for command `nb_login`: missing required key email"},
      {"nb_register", R"({"email":"e"})",
       "invalid args `password` for command `nb_register`: missing required key password"},
      {"connect", R"({"node":{"name":"a"}})",
       "invalid args `node` for command `connect`: missing field `flag`"},
      {"connect",
       R"({"node":{"name":"a","flag":"","server":"s","port":1,"uuid":"u","sni":"","proto":"ss","cipher":"","uuid":"v"}})",
       "invalid args `node` for command `connect`: duplicate field `uuid`"},
      {"open_site", "[]", "invalid args `url` for command `open_site`: missing required key url"},
  };
  for (const auto& c : cases) {
    auto answer = run(c.command, c.args);
    ASSERT_TRUE(answer.has_value()) << c.command;
    ASSERT_FALSE(answer->ok()) << c.command << " " << c.args;
    EXPECT_EQ(answer->error(), c.error) << c.command << " " << c.args;
  }
}

// Each name reaches its own body with its decoded arguments: the answer and the first thing
// the body does to the (fake) system tell the bodies apart.
TEST(DispatchLanes, EachCommandRunsInItsOwnLane) {
  const std::pair<const char*, Lane> cases[] = {
      {"ping_node", Lane::kProbes},
      {"take_notices", Lane::kProbes},
      {"fetch_nodes_cmd", Lane::kDownloads},
      {"user_info", Lane::kDownloads},
      {"nb_send_code", Lane::kDownloads},
      {"nb_login", Lane::kDownloads},
      {"nb_register", Lane::kDownloads},
      {"check_update", Lane::kDownloads},
      {"connect", Lane::kQueue},
      {"disconnect", Lane::kQueue},
      {"status", Lane::kQueue},
      {"open_site", Lane::kQueue},
      {"set_tun_mode", Lane::kQueue},
      {"get_version", Lane::kQueue},
      // Not a command: it is answered on the queue, in order with the others.
      {"Ping_node", Lane::kQueue},
      {"", Lane::kQueue},
  };
  for (const auto& [command, lane] : cases) {
    SCOPED_TRACE(command);
    EXPECT_EQ(lane_of(command), lane);
    EXPECT_EQ(runs_beside_queue(command), lane != Lane::kQueue);
  }
}

TEST(DispatchRouting, EveryEngineCommandReachesItsOwnBody) {
  struct Case {
    const char* command;
    const char* args;
    const char* answer;       // JSON text of the result, or the error text
    const char* first_event;  // nullptr: the body touches nothing
  };
  const Case cases[] = {
      {"status", "{}",
       R"({"connected":false,"latency_ms":0,"up_speed":0.0,"down_speed":0.0,"total_mb":0.0,"node_name":"","no_answer":false,"switching":false})",
       nullptr},
      {"disconnect", "{}", "null", "proxy ours?"},
      {"set_autostart", R"({"enabled":false})", "null", "autostart off"},
      {"set_autostart", R"({"enabled":true})", "null", "autostart on"},
      {"get_autostart", "{}", "true", nullptr},
      {"ping_node", R"({"server":"h","port":65535})", "21", "tcp probe h:65535"},
      {"ping_node", R"({"server":"h","port":0})", "21", "tcp probe h:0"},
      // The QUIC kinds are measured by UDP; every other kind, and none, by a TCP connect.
      {"ping_node", R"({"server":"h","port":443,"proto":"hysteria2"})", "34", "quic probe h:443"},
      {"ping_node", R"({"server":"h","port":443,"proto":"tuic"})", "34", "quic probe h:443"},
      {"ping_node", R"({"server":"h","port":443,"proto":"hysteria2","obfs_password":"ob"})", "34",
       "quic probe h:443 obfs ob"},
      {"ping_node", R"({"server":"h","port":443,"proto":"hysteria2","obfs_password":null})", "34",
       "quic probe h:443"},
      {"ping_node", R"({"server":"h","port":443,"proto":"trojan"})", "21", "tcp probe h:443"},
      {"ping_node", R"({"server":"h","port":443,"proto":"vless"})", "21", "tcp probe h:443"},
      {"ping_node", R"({"server":"h","port":443,"proto":null})", "21", "tcp probe h:443"},
      {"ping_node", R"({"server":"h","port":443,"proto":"Hysteria2"})", "21", "tcp probe h:443"},
      {"connect",
       R"({"node":{"name":"a","flag":"","server":"s","port":1,"uuid":"u","sni":"","proto":"ss","cipher":"c"}})",
       "连接失败：隧道不可达，请检查节点或网络", "kill sing-box-x86_64-pc-windows-msvc.exe"},
      // A node the core cannot speak is refused before anything is written, killed or started.
      {"connect",
       R"({"node":{"name":"a","flag":"","server":"s","port":1,"uuid":"u","sni":"","proto":"vless",)"
       R"("cipher":"","unsupported":"不支持：xhttp 传输"}})",
       "不支持：xhttp 传输", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    testing::FakeOs os;
    os.tcp_latency = 21;
    os.quic_latency = 34;
    App app{AppServices{os.services()}};
    auto answer = dispatch(app, c.command, parse_json_keeping_duplicates(c.args));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->ok() ? answer->value().dump() : answer->error(), c.answer);
    if (c.first_event) {
      ASSERT_FALSE(os.events.empty());
      EXPECT_EQ(os.events.front(), c.first_event);
    } else {
      EXPECT_TRUE(os.events.empty());
    }
  }
}

TEST_F(DispatchTest, AThrowingCommandIsAnsweredWithItsText) {
  // The headless runner has no handler of its own around a command.
  app.services.open_url = [](const std::string&) -> Status { throw std::runtime_error("boom"); };
  // The URL has to be one the command accepts, or it would be refused before the throwing opener
  // is reached.
  auto answer = run("open_site", R"({"url":"https://a.example"})");
  ASSERT_TRUE(answer.has_value());
  ASSERT_FALSE(answer->ok());
  EXPECT_EQ(answer->error(), "boom");
}

// The mode starts as true, so a body that ran with a defaulted false would be noticed.
TEST_F(DispatchTest, RejectedArgumentLeavesStateAlone) {
  *app.state.tun_mode.lock() = true;
  auto answer = run("set_tun_mode", "{}");
  ASSERT_TRUE(answer && !answer->ok());
  EXPECT_TRUE(*app.state.tun_mode.lock());
}

// The extra keys "other" and "ignored" show that unknown arguments are skipped rather than
// refused. Storing answers null; the new value is seen through get_tun_mode.
TEST_F(DispatchTest, TunModeIsStoredAndRead) {
  EXPECT_EQ(run("get_tun_mode", "{}")->value(), false);
  EXPECT_EQ(run("set_tun_mode", R"({"enabled":true,"other":1})")->value(), nullptr);
  EXPECT_EQ(run("get_tun_mode", R"({"ignored":"x"})")->value(), true);
  EXPECT_EQ(run("set_tun_mode", R"({"enabled":false})")->value(), nullptr);
  EXPECT_EQ(run("get_tun_mode", "{}")->value(), false);
}

// The version text is also expected by the page bridge tests, so a version change touches both.
TEST_F(DispatchTest, VersionIsExact) { EXPECT_EQ(run("get_version", "{}")->value(), "v0.1.0"); }

// The scheme is matched without regard to case, and the address reaches the opener exactly as
// given.
TEST_F(DispatchTest, OpenSiteOpensOnlyWebAddresses) {
  auto ok = run("open_site", R"({"url":"HTTPS://shop.example/shop/"})");
  ASSERT_TRUE(ok->ok()) << ok->error();
  EXPECT_EQ(ok->value(), nullptr);
  // The last literal needs the x delimiter because its text contains a closing parenthesis
  // followed by a quote, which would end a plain raw string early.
  for (const char* bad : {R"({"url":"file:///etc/passwd"})", R"({"url":"/usr/bin/xterm"})",
                          R"({"url":"calc.exe"})", R"x({"url":"javascript:alert(1)"})x"}) {
    auto answer = run("open_site", bad);
    ASSERT_FALSE(answer->ok()) << bad;
    EXPECT_EQ(answer->error(), "只能打开 http 或 https 网址");
  }
  // One entry proves that none of the refused addresses reached the opener.
  EXPECT_EQ(recorder.opened_urls, std::vector<std::string>{"HTTPS://shop.example/shop/"});
}

// Unlike the throwing case, the opener returns its error here, and that text must come back
// unchanged.
TEST_F(DispatchTest, OpenerFailureIsTheAnswer) {
  app.services.open_url = [](const std::string&) -> Status { return Error{"no handler"}; };
  auto answer = run("open_site", R"({"url":"https://a.example"})");
  ASSERT_FALSE(answer->ok());
  EXPECT_EQ(answer->error(), "no handler");
}

}  // namespace
}  // namespace nimbrel
