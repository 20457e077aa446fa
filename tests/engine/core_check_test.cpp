// Every configuration the writer produces passes the real core's own check.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "engine/config_writer.h"
#include "support/test_nodes.h"

namespace nimbrel {
namespace {

TEST(CoreConfigCheck, EveryVariantPassesSingBoxCheck) {
  const auto core = std::filesystem::path(NIMBREL_SOURCE_DIR) / "binaries" / "sing-box";
  const auto rules = std::filesystem::path(NIMBREL_SOURCE_DIR) / "binaries";
  ASSERT_TRUE(std::filesystem::exists(core)) << "scripts/setup links the core here";
  ASSERT_TRUE(std::filesystem::exists(rules / "geoip-cn.srs")) << "scripts/setup compiles it";
  const NodeInfo ss = testing::ss_test_node("a", "198.51.100.7", 8388, "aes-256-gcm", "pw");
  const NodeInfo vless = testing::vless_test_node(
      "b", "node.example", 443, "bf000d23-0752-40b4-affe-68f7707a9661", "node.example");
  NodeInfo obfs = ss;
  std::get<ShadowsocksNode>(obfs.kind).plugin = "obfs-local";
  std::get<ShadowsocksNode>(obfs.kind).plugin_opts = "obfs=http;obfs-host=cdn.example";
  NodeInfo v2ray = ss;
  v2ray.server = "2001:db8::7";
  std::get<ShadowsocksNode>(v2ray.kind).plugin = "v2ray-plugin";
  std::get<ShadowsocksNode>(v2ray.kind).plugin_opts = "tls;host=v.example;path=/ws";
  NodeInfo vless6 = vless;
  vless6.server = "::1";
  for (const auto& [node, tun] :
       {std::pair{ss, false}, std::pair{ss, true}, std::pair{vless, false}, std::pair{vless, true},
        std::pair{obfs, false}, std::pair{v2ray, true}, std::pair{vless6, false}}) {
    SCOPED_TRACE(node_log_form(node) + (tun ? " tun" : " system proxy"));
    const auto path = std::filesystem::path(::testing::TempDir()) / "nimbrel-check.json";
    std::ofstream(path, std::ios::binary)
        << render_core_config(node, rules, tun, "0123456789abcdef0123456789abcdef");
    const std::string command = "'" + core.string() + "' check -c '" + path.string() + "' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
  }
}

// One node of every kind × transport × security the readers give, in its bridge form: the core
// that ships accepts the outbound written for each.
TEST(CoreConfigCheck, EveryKindTransportAndSecurityPassesSingBoxCheck) {
  const auto core = std::filesystem::path(NIMBREL_SOURCE_DIR) / "binaries" / "sing-box";
  const auto rules = std::filesystem::path(NIMBREL_SOURCE_DIR) / "binaries";
  ASSERT_TRUE(std::filesystem::exists(core)) << "scripts/setup links the core here";
  const char* const kNodes[] = {
      R"({"proto":"vless","uuid":"bf000d23-0752-40b4-affe-68f7707a9661","sni":"","cipher":""})",
      R"({"proto":"vless","uuid":"bf000d23-0752-40b4-affe-68f7707a9661","sni":"s.example",
          "cipher":"","transport":"ws","path":"/ray","host":"h.example","max_early_data":2048,
          "early_data_header":"Sec-WebSocket-Protocol","security":"tls","alpn":"h2,http/1.1",
          "fingerprint":"chrome","insecure":true})",
      R"({"proto":"vless","uuid":"bf000d23-0752-40b4-affe-68f7707a9661","sni":"www.example.com",
          "cipher":"","security":"reality",
          "public_key":"SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc","short_id":"6ba85179e30d4fc2",
          "flow":"xtls-rprx-vision"})",
      R"({"proto":"vless","uuid":"bf000d23-0752-40b4-affe-68f7707a9661","sni":"s","cipher":"",
          "transport":"grpc","service_name":"g","security":"tls"})",
      R"({"proto":"vless","uuid":"bf000d23-0752-40b4-affe-68f7707a9661","sni":"","cipher":"",
          "transport":"http","host":"a.example,b.example","path":"/h"})",
      R"({"proto":"vless","uuid":"bf000d23-0752-40b4-affe-68f7707a9661","sni":"s","cipher":"",
          "transport":"httpupgrade","host":"h","path":"/up","security":"tls"})",
      R"({"proto":"vmess","uuid":"bf000d23-0752-40b4-affe-68f7707a9661","sni":"","cipher":"auto",
          "alter_id":4})",
      R"({"proto":"vmess","uuid":"bf000d23-0752-40b4-affe-68f7707a9661","sni":"s","cipher":"zero",
          "transport":"ws","path":"/v","security":"tls"})",
      R"({"proto":"trojan","uuid":"pw","sni":"s","cipher":"","security":"tls","insecure":true})",
      R"({"proto":"trojan","uuid":"pw","sni":"s","cipher":"","transport":"grpc",
          "service_name":"g","security":"tls"})",
      R"({"proto":"hysteria2","uuid":"pw","sni":"s","cipher":"","security":"tls",
          "obfs":"salamander","obfs_password":"o"})",
      R"({"proto":"hysteria2","uuid":"pw","sni":"s","cipher":"","security":"tls",
          "ports":"443,5000-6000"})",
      R"({"proto":"tuic","uuid":"bf000d23-0752-40b4-affe-68f7707a9661","sni":"s","cipher":"",
          "security":"tls","alpn":"h3","password":"pw","congestion_control":"bbr",
          "udp_relay_mode":"native"})",
      R"({"proto":"anytls","uuid":"pw","sni":"s","cipher":"","security":"tls",
          "fingerprint":"chrome"})",
      R"({"proto":"http","uuid":"","sni":"","cipher":""})",
      R"({"proto":"http","uuid":"pw","sni":"s","cipher":"","security":"tls","username":"u"})",
      R"({"proto":"socks","uuid":"pw","sni":"","cipher":"","username":"u"})",
      R"({"proto":"ss","uuid":"pw","sni":"","cipher":"aes-256-gcm","plugin":"v2ray-plugin",
          "plugin_opts":"tls;host=v.example"})",
  };
  for (const char* text : kNodes) {
    nlohmann::json form = nlohmann::json::parse(text);
    form.update({{"name", "n"}, {"flag", ""}, {"server", "198.51.100.7"}, {"port", 443}});
    const auto node = node_from_json(form);
    ASSERT_TRUE(node.ok()) << text << ": " << node.error();
    SCOPED_TRACE(node_log_form(*node));
    const auto path = std::filesystem::path(::testing::TempDir()) / "nimbrel-kind-check.json";
    std::ofstream(path, std::ios::binary)
        << render_core_config(*node, rules, false, "0123456789abcdef0123456789abcdef");
    const std::string command = "'" + core.string() + "' check -c '" + path.string() + "' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
  }
}

}  // namespace
}  // namespace nimbrel
