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

}  // namespace
}  // namespace nimbrel
