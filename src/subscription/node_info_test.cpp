#include "subscription/node_info.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "common/json_input.h"
#include "subscription/parse.h"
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
  // Each object has a single defect, so the order of the checks plays no part in the expected
  // error.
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
    // An ordinary parse keeps just one value for a repeated key, so the "key twice" case needs
    // this parser for the repetition to reach node_from_json.
    auto node = node_from_json(parse_json_keeping_duplicates(c.json));
    ASSERT_FALSE(node.ok()) << c.label;
    EXPECT_EQ(node.error(), c.error) << c.label;
  }
}

TEST(NodeInfoJson, PortBoundsAreAccepted) {
  // Both ends of the 16-bit range count as valid, 0 included; -1 and 70000 in the table above lie
  // outside it.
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

namespace nimbrel {
namespace {

// One node of every kind, with every part it can carry.
std::vector<NodeInfo> every_kind() {
  return parse_share_links(
      "vless://u@r.example:443?flow=xtls-rprx-vision&security=reality&sni=w.example&fp=firefox"
      "&pbk=K&sid=secret-sid&type=grpc&serviceName=g#R\n"
      "vless://u@w.example:80?type=ws&path=%2Fws%3Fed%3D2048&host=h.example#W\n"
      "trojan://secret-pw@t.example:443?sni=s&allowInsecure=1&alpn=h2,http/1.1#T\n"
      "hysteria2://secret-pw@h.example:443,5000-6000/?obfs=salamander&obfs-password=secret-obfs"
      "&sni=s#H\n"
      "tuic://u:secret-pw@t.example:1?congestion_control=bbr&udp_relay_mode=quic&alpn=h3#U\n"
      "anytls://secret-pw@a.example:1?sni=a#A\n"
      "https://secret-user:secret-pw@p.example:443#P\n"
      "socks5://secret-user:secret-pw@k.example:1080#K\n"
      "ss://YWVzLTI1Ni1nY206c2VjcmV0LXB3@s.example:1/?plugin=v2ray-plugin%3Btls#S\n"
      "ss://YWVzLTI1Ni1nY206c2VjcmV0LXB3@s.example:2/?plugin=kcptun#X\n"
      "ssr://" +
      std::string("cy5leGFtcGxlOjE6b3JpZ2luOnJjNC1tZDU6cGxhaW46YzJWamNtVjBMWEIzLw") + "\n");
}

TEST(NodeInfoJson, EveryKindRoundTripsWithItsId) {
  const auto nodes = every_kind();
  ASSERT_EQ(nodes.size(), 11u);
  std::set<std::string> ids;
  for (const NodeInfo& node : nodes) {
    const auto json = node_to_json(node);
    auto back = node_from_json(nlohmann::json::parse(json.dump()));
    ASSERT_TRUE(back.ok()) << json.dump() << ": " << back.error();
    EXPECT_EQ(*back, node) << json.dump();
    EXPECT_EQ(node_to_json(*back)["id"], json["id"]);
    ids.insert(json["id"].get<std::string>());
  }
  EXPECT_EQ(ids.size(), nodes.size());
}

TEST(NodeInfoJson, TheIdFollowsTheConnectionNotTheName) {
  NodeInfo node = every_kind()[1];
  const std::string id = node_id(node);
  node.name = "another name";
  node.flag = "🇯🇵";
  EXPECT_EQ(node_id(node), id);
  for (const auto& change : std::vector<std::function<void(NodeInfo&)>>{
           [](NodeInfo& n) { n.port = 81; },
           [](NodeInfo& n) { n.server = "x.example"; },
           [](NodeInfo& n) { std::get<VlessNode>(n.kind).uuid = "v"; },
           [](NodeInfo& n) { std::get<VlessNode>(n.kind).transport.path = "/other"; },
           [](NodeInfo& n) { std::get<VlessNode>(n.kind).tls = tls_on(); },
           [](NodeInfo& n) {
             n.kind = ShadowsocksNode{"", std::get<VlessNode>(n.kind).uuid, "", ""};
           },
       }) {
    NodeInfo changed = node;
    change(changed);
    EXPECT_NE(node_id(changed), id) << node_to_json(changed).dump();
  }
}

TEST(NodeInfoJson, RejectsBadKindKeysNamingTheKey) {
  const nlohmann::json base = nlohmann::json::parse(
      R"({"name":"a","flag":"","server":"s","port":1,"uuid":"u","sni":"","proto":"vless",)"
      R"("cipher":"","transport":"ws","security":"tls"})");
  struct Case {
    const char* key;
    nlohmann::json value;
    const char* error;
  };
  const Case cases[] = {
      {"proto", "SS",
       "invalid value for field `proto`, expected one of \"vless\", \"ss\", \"vmess\", "
       "\"trojan\", \"hysteria2\", \"tuic\", \"anytls\", \"http\", \"socks\""},
      {"transport", "xhttp",
       "invalid value for field `transport`, expected \"ws\" or \"grpc\" or \"http\" or "
       "\"httpupgrade\""},
      {"security", true, "invalid type for field `security`, expected a string"},
      {"security", "xtls", "invalid value for field `security`, expected \"tls\" or \"reality\""},
      {"max_early_data", "2048",
       "invalid value for field `max_early_data`, expected an integer from 0 to 4294967295"},
      {"insecure", "yes", "invalid type for field `insecure`, expected a boolean"},
      {"flow", "xtls-rprx-direct", "invalid value for field `flow`, expected \"xtls-rprx-vision\""},
      {"path", 1, "invalid type for field `path`, expected a string"},
      {"unsupported", false, "invalid type for field `unsupported`, expected a string"},
  };
  for (const auto& c : cases) {
    nlohmann::json json = base;
    json[c.key] = c.value;
    auto node = node_from_json(json);
    ASSERT_FALSE(node.ok()) << c.key;
    EXPECT_EQ(node.error(), c.error) << c.key;
  }
  // Each kind checks the keys it takes, and only those.
  nlohmann::json vmess = base;
  vmess["proto"] = "vmess";
  vmess["alter_id"] = 70000;
  EXPECT_EQ(node_from_json(vmess).error(),
            "invalid value for field `alter_id`, expected an integer from 0 to 65535");
  nlohmann::json vless = base;
  vless["alter_id"] = "not taken";
  vless["obfs"] = 5;
  EXPECT_TRUE(node_from_json(vless).ok());
  // Nor a transport's keys without the transport, nor TLS keys without TLS.
  vless.erase("transport");
  vless.erase("security");
  vless["path"] = 1;
  vless["insecure"] = "yes";
  EXPECT_TRUE(node_from_json(vless).ok());
  nlohmann::json hy2 = base;
  hy2["proto"] = "hysteria2";
  hy2["obfs"] = "gecko";
  EXPECT_EQ(node_from_json(hy2).error(), "invalid value for field `obfs`, expected \"salamander\"");
  // A plug-in the core does not run comes back only on a node that says it cannot be used.
  nlohmann::json ss = base;
  ss["proto"] = "ss";
  ss["plugin"] = "kcptun";
  EXPECT_FALSE(node_from_json(ss).ok());
  ss["unsupported"] = "不支持：插件 kcptun";
  EXPECT_TRUE(node_from_json(ss).ok());
}

TEST(NodeInfoLogForm, ShowsNoCredentialOfAnyKind) {
  for (const NodeInfo& node : every_kind()) {
    const std::string log = node_log_form(node);
    EXPECT_EQ(log.find("secret"), std::string::npos) << log;
    EXPECT_NE(log.find(", uuid: \"***\""), std::string::npos) << log;
  }
  // What is not secret is there to read.
  EXPECT_EQ(node_log_form(every_kind()[0]),
            "NodeInfo { name: \"R\", flag: \"🌐\", server: \"r.example\", port: 443, uuid: "
            "\"***\", sni: \"w.example\", proto: \"vless\", cipher: \"\", transport: \"grpc\", "
            "service_name: \"g\", security: \"reality\", fingerprint: \"firefox\", public_key: "
            "\"K\", flow: \"xtls-rprx-vision\" }");
  EXPECT_NE(node_log_form(every_kind()[9]).find("unsupported: \"不支持：插件 kcptun\""),
            std::string::npos);
}

}  // namespace
}  // namespace nimbrel
