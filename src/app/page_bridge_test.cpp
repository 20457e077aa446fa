#include "app/page_bridge.h"

#include <gtest/gtest.h>

#include "app/test_app.h"

namespace nimbrel {
namespace {

TEST(PageBridgeTest, AnswersEveryRequestByItsId) {
  struct Case {
    const char* request;
    const char* answer;
  };
  const Case cases[] = {
      {R"({"id":1,"cmd":"get_version","args":{}})", R"({"id":1,"ok":"v0.1.0"})"},
      {R"({"id":2,"cmd":"get_version"})", R"({"id":2,"ok":"v0.1.0"})"},
      {R"({"id":"x","cmd":"set_tun_mode","args":{"enabled":true}})", R"({"id":"x","ok":null})"},
      // The page's script may pass null for a command without arguments.
      {R"({"id":9,"cmd":"get_tun_mode","args":null})", R"({"id":9,"ok":true})"},
      {R"({"id":3,"cmd":"Status","args":{}})", R"({"id":3,"err":"command Status not found"})"},
      {R"({"id":4,"cmd":"ping_node","args":{"server":"h","port":70000}})",
       R"({"id":4,"err":"invalid args `port` for command `ping_node`: expected an integer from 0 to 65535"})"},
      {R"({"id":5,"args":{}})", R"({"id":5,"err":"malformed request: `cmd` must be a string"})"},
      {R"({"id":6,"cmd":7})", R"({"id":6,"err":"malformed request: `cmd` must be a string"})"},
      {R"({"id":7,"cmd":"get_version","args":[1]})",
       R"({"id":7,"err":"malformed request: `args` must be an object"})"},
      {R"([1,2])", R"({"id":null,"err":"malformed request: not an object"})"},
      {R"({"id":8,)", R"({"id":null,"err":"malformed request: not JSON"})"},
      {"", R"({"id":null,"err":"malformed request: not JSON"})"},
  };
  RecordingServices recorder;
  App app{recorder.services()};
  for (const auto& c : cases) {
    EXPECT_EQ(answer_page_request(app, c.request), c.answer) << c.request;
  }
}

TEST(PageBridgeTest, AnswersAreAsciiAndEchoTheTextExactly) {
  RecordingServices recorder;
  App app{recorder.services()};
  // A name with Chinese text and a quote must come back escaped, never as raw bytes or script.
  EXPECT_EQ(answer_page_request(app, R"({"id":1,"cmd":"连接\"</script>"})"),
            R"({"id":1,"err":"command \u8fde\u63a5\"</script> not found"})");
  // Bytes that are not UTF-8 in a text must not cost the page its answer.
  EXPECT_EQ(page_error_answer(2, "bad \xff byte"), R"({"id":2,"err":"bad \ufffd byte"})");
}

}  // namespace
}  // namespace nimbrel
