#include "subscription/node_info.h"

#include <gtest/gtest.h>

#include "common/json_input.h"
#include "support/test_nodes.h"

namespace nimbrel {
namespace {

using testing::ss_test_node;

NodeInfo sample_node() {
  NodeInfo node =
      testing::vless_test_node("Tokyo 01", "177.2.8.8", 443, "secret-id", "example.com");
  node.flag = "🇯🇵";
  return node;
}

TEST(NodeInfoJson, KeysInDeclaredOrderAndRoundTrip) {
  const auto json = node_to_json(sample_node());
  EXPECT_EQ(json.dump(),
            R"({"name":"Tokyo 01","flag":"🇯🇵","server":"177.2.8.8","port":443,"uuid":"secret-id",)"
            R"("sni":"example.com","proto":"vless","cipher":"","id":")" +
                node_id(sample_node()) + R"(","security":"tls","flow":"xtls-rprx-vision"})");
  auto back = node_from_json(nlohmann::json::parse(json.dump()));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, sample_node());
}

TEST(NodeInfoJson, APlugInTravelsOnlyWhenTheNodeHasOne) {
  NodeInfo node = ss_test_node("o", "s", 8388, "aes-128-gcm", "pw");
  std::get<ShadowsocksNode>(node.kind).plugin = "obfs-local";
  std::get<ShadowsocksNode>(node.kind).plugin_opts = "obfs=http";
  const auto json = node_to_json(node);
  EXPECT_EQ(json.dump(),
            R"({"name":"o","flag":"","server":"s","port":8388,"uuid":"pw","sni":"","proto":"ss",)"
            R"("cipher":"aes-128-gcm","id":")" +
                node_id(node) + R"(","plugin":"obfs-local","plugin_opts":"obfs=http"})");
  auto back = node_from_json(nlohmann::json::parse(json.dump()));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, node);
  EXPECT_EQ(node_log_form(node),
            R"(NodeInfo { name: "o", flag: "", server: "s", port: 8388, uuid: "***", sni: "", )"
            R"(proto: "ss", cipher: "aes-128-gcm", plugin: "obfs-local" })");

  // Only the plug-ins the core runs itself are taken from the page.
  auto bad = nlohmann::json::parse(json.dump());
  bad["plugin"] = "/usr/bin/kcptun";
  EXPECT_EQ(node_from_json(bad).error(),
            "invalid value for field `plugin`, expected \"obfs-local\" or \"v2ray-plugin\"");
  bad["plugin"] = 1;
  EXPECT_EQ(node_from_json(bad).error(), "invalid type for field `plugin`, expected a string");
}

TEST(NodeInfoJson, ExtraKeysAreIgnored) {
  auto json = nlohmann::json::parse(node_to_json(sample_node()).dump());
  json["latency"] = 12;
  auto node = node_from_json(json);
  ASSERT_TRUE(node.ok()) << node.error();
  EXPECT_EQ(*node, sample_node());
}

TEST(NodeInfoJson, RejectsBadInputNamingTheKey) {
  struct Case {
    const char* label;
    const char* json;
    const char* error;
  };
  const Case cases[] = {
      {"missing cipher",
       R"({"name":"a","flag":"","server":"s","port":1,"uuid":"u","sni":"","proto":"ss"})",
       "missing field `cipher`"},
      {"port as string",
       R"({"name":"a","flag":"","server":"s","port":"443","uuid":"u","sni":"","proto":"ss","cipher":""})",
       "invalid value for field `port`, expected an integer from 0 to 65535"},
      {"port too large",
       R"({"name":"a","flag":"","server":"s","port":70000,"uuid":"u","sni":"","proto":"ss","cipher":""})",
       "invalid value for field `port`, expected an integer from 0 to 65535"},
      {"negative port",
       R"({"name":"a","flag":"","server":"s","port":-1,"uuid":"u","sni":"","proto":"ss","cipher":""})",
       "invalid value for field `port`, expected an integer from 0 to 65535"},
      {"fractional port",
       R"({"name":"a","flag":"","server":"s","port":1.5,"uuid":"u","sni":"","proto":"ss","cipher":""})",
       "invalid value for field `port`, expected an integer from 0 to 65535"},
      {"name as number",
       R"({"name":1,"flag":"","server":"s","port":1,"uuid":"u","sni":"","proto":"ss","cipher":""})",
       "invalid type for field `name`, expected a string"},
      {"sni null",
       R"({"name":"a","flag":"","server":"s","port":1,"uuid":"u","sni":null,"proto":"ss","cipher":""})",
       "invalid type for field `sni`, expected a string"},
      {"key twice",
       R"({"name":"a","flag":"","server":"s","port":1,"uuid":"u","sni":"","proto":"ss","cipher":"","name":"b"})",
       "duplicate field `name`"},
      {"not an object", R"(["a"])", "invalid type, expected a node object"},
  };
  for (const auto& c : cases) {
    auto node = node_from_json(parse_json_keeping_duplicates(c.json));
    ASSERT_FALSE(node.ok()) << c.label;
    EXPECT_EQ(node.error(), c.error) << c.label;
  }
}

TEST(NodeInfoJson, PortBoundsAreAccepted) {
  for (int port : {0, 65535}) {
    auto json = nlohmann::json::parse(node_to_json(sample_node()).dump());
    json["port"] = port;
    auto node = node_from_json(json);
    ASSERT_TRUE(node.ok()) << node.error();
    EXPECT_EQ(node->port, port);
  }
}

TEST(NodeInfoLogForm, HidesCredentialAndEscapes) {
  NodeInfo node = ss_test_node("say \"hi\"\\\n\x01", "1.2.3.4", 8388, "aes-256-gcm", "pa\"ss");
  node.flag = "🌐";
  EXPECT_EQ(node_log_form(node),
            "NodeInfo { name: \"say \\\"hi\\\"\\\\\\n\\u{1}\", flag: \"🌐\", server: \"1.2.3.4\", "
            "port: 8388, uuid: \"***\", sni: \"\", proto: \"ss\", cipher: \"aes-256-gcm\" }");
  EXPECT_EQ(node_log_form(node).find("pa"), std::string::npos);
}

TEST(NodeInfoLogForm, EscapesControlCharactersAndKeepsOtherText) {
  struct Case {
    std::string name;
    std::string quoted;
  };
  const Case cases[] = {
      {"a\tb\rc", R"("a\tb\rc")"},
      {std::string("\0x", 2), R"("\0x")"},
      {"\x1f\x7f", R"("\u{1f}\u{7f}")"},
      {"\xC2\x80\xC2\x85\xC2\x9F", R"("\u{80}\u{85}\u{9f}")"},                   // C1 controls
      {"\xC2\xA0\xC3\xA9 \xE6\xB8\xAF~", "\"\xC2\xA0\xC3\xA9 \xE6\xB8\xAF~\""},  // not controls
  };
  for (const auto& c : cases) {
    const NodeInfo node = ss_test_node(c.name, "", 1, "", "");
    EXPECT_EQ(
        node_log_form(node),
        "NodeInfo { name: " + c.quoted +
            R"(, flag: "", server: "", port: 1, uuid: "***", sni: "", proto: "ss", cipher: "" })")
        << ::testing::PrintToString(c.name);
  }
}

}  // namespace
}  // namespace nimbrel
