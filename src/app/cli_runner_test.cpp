#include "app/cli_runner.h"

#include <gtest/gtest.h>

#include "support/fake_app_services.h"

namespace nimbrel {
namespace {

TEST(CliRunner, AnswersEveryLineWithOneJsonObject) {
  testing::FakeAppServices recorder;
  App app{recorder.services()};
  struct Case {
    const char* line;
    const char* answer;
  };
  const Case cases[] = {
      {R"({"cmd":"get_version"})", R"({"ok":"v0.1.0"})"},
      {R"({"cmd":"set_tun_mode","args":{"enabled":true}})", R"({"ok":null})"},
      {R"({"cmd":"get_tun_mode","args":{}})", R"({"ok":true})"},
      {R"({"cmd":"Status"})", R"({"err":"command Status not found"})"},
      {R"({"cmd":"ping_node","args":{"server":"h","port":"80"}})",
       R"({"err":"invalid args `port` for command `ping_node`: expected an integer from 0 to 65535"})"},
      {R"({"args":{}})", R"({"err":"malformed request: `cmd` must be a string"})"},
      {R"({"cmd":7})", R"({"err":"malformed request: `cmd` must be a string"})"},
      {R"({"cmd":"get_version","args":[1]})",
       R"({"err":"malformed request: `args` must be an object"})"},
      {R"([1,2])", R"({"err":"malformed request: not an object"})"},
      // A request with an id gets it back first, whatever the answer.
      {R"({"id":7,"cmd":"get_version"})", R"({"id":7,"ok":"v0.1.0"})"},
      {R"({"cmd":"nope","id":"x"})", R"({"id":"x","err":"command nope not found"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(run_cli_line(app, c.line), c.answer) << c.line;
}

TEST(CliRunner, MalformedJsonIsAnErrorLine) {
  testing::FakeAppServices recorder;
  App app{recorder.services()};
  for (const char* line : {"", "{", "not json", "{\"cmd\":\"\xff\"}"}) {
    const auto answer = nlohmann::json::parse(run_cli_line(app, line));
    ASSERT_TRUE(answer.contains("err")) << line;
    EXPECT_EQ(answer["err"], "malformed request: not JSON") << line;
  }
}

}  // namespace
}  // namespace nimbrel
