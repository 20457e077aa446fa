#include "engine/config_writer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "engine/path_text.h"
#include "nimbrel/build_config.h"
#include "support/test_nodes.h"

namespace nimbrel {
namespace {

using nlohmann::json;

NodeInfo ss_node() {
  return testing::ss_test_node("Tokyo 01", "1.2.3.4", 8388, "aes-256-gcm", "pa\"ss");
}

NodeInfo vless_node() {
  return testing::vless_test_node("HK", "hk.example.com", 443,
                                  "0b8c3f5e-1111-2222-3333-444455556666", "sni.example.com");
}

constexpr char kSsSystemProxy[] = R"({
  "dns": {
    "servers": [
      {
        "tag": "local",
        "type": "local"
      }
    ]
  },
  "experimental": {
    "clash_api": {
      "external_controller": "127.0.0.1:9097",
      "secret": "s3cr3t"
    }
  },
  "inbounds": [
    {
      "listen": "127.0.0.1",
      "listen_port": 10808,
      "tag": "socks-in",
      "type": "socks"
    },
    {
      "listen": "127.0.0.1",
      "listen_port": 10809,
      "tag": "http-in",
      "type": "http"
    }
  ],
  "log": {
    "level": "error"
  },
  "outbounds": [
    {
      "method": "aes-256-gcm",
      "password": "pa\"ss",
      "server": "1.2.3.4",
      "server_port": 8388,
      "tag": "proxy",
      "type": "shadowsocks"
    },
    {
      "tag": "direct",
      "type": "direct"
    }
  ],
  "route": {
    "auto_detect_interface": false,
    "final": "proxy",
    "rule_set": [
      {
        "format": "binary",
        "path": "/opt/rules/geoip-cn.srs",
        "tag": "geoip-cn",
        "type": "local"
      },
      {
        "format": "binary",
        "path": "/opt/rules/geosite-cn.srs",
        "tag": "geosite-cn",
        "type": "local"
      },
      {
        "format": "binary",
        "path": "/opt/rules/geosite-private.srs",
        "tag": "geosite-private",
        "type": "local"
      }
    ],
    "rules": [
      {
        "outbound": "direct",
        "rule_set": [
          "geosite-cn",
          "geosite-private"
        ]
      },
      {
        "outbound": "direct",
        "rule_set": [
          "geoip-cn"
        ]
      },
      {
        "ip_cidr": [
          "10.0.0.0/8",
          "172.16.0.0/12",
          "192.168.0.0/16",
          "127.0.0.0/8",
          "169.254.0.0/16",
          "224.0.0.0/4",
          "fc00::/7",
          "fe80::/10",
          "::1/128"
        ],
        "outbound": "direct"
      }
    ]
  }
})";

// The document above for the rule folder "/opt/rules": each rule-set path is that folder joined
// with the file name the way the product joins paths, so Windows separators go in there.
std::string ss_system_proxy() {
  std::string text = kSsSystemProxy;
  for (const char* name : {"geoip-cn.srs", "geosite-cn.srs", "geosite-private.srs"}) {
    const std::string posix = std::string("\"/opt/rules/") + name + "\"";
    const size_t at = text.find(posix);
    if (at == std::string::npos) {
      ADD_FAILURE() << "no " << posix << " in the expected document";
      continue;
    }
    text.replace(at, posix.size(),
                 json(path_text(std::filesystem::path("/opt/rules") / name)).dump());
  }
  return text;
}

TEST(ConfigWriter, ShadowsocksSystemProxyByteForByte) {
  EXPECT_EQ(render_core_config(ss_node(), "/opt/rules", false, "s3cr3t"), ss_system_proxy());
}

TEST(ConfigWriter, VlessTunDiffersOnlyWhereTunAndVlessSay) {
  const std::string text = render_core_config(vless_node(), "/opt/rules", true, "s3cr3t");
  // The parts that change, as exact text.
  EXPECT_NE(text.find(R"(    {
      "flow": "xtls-rprx-vision",
      "server": "hk.example.com",
      "server_port": 443,
      "tag": "proxy",
      "tls": {
        "enabled": true,
        "server_name": "sni.example.com"
      },
      "type": "vless",
      "uuid": "0b8c3f5e-1111-2222-3333-444455556666"
    },)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"(    {
      "address": [
        "172.19.0.1/30"
      ],
      "auto_route": true,
      "interface_name": "Nimbrel",
      "mtu": 9000,
      "stack": "system",
      "strict_route": true,
      "tag": "tun-in",
      "type": "tun"
    }
  ],)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"auto_detect_interface\": true,"), std::string::npos);
  // Everything else is the system-proxy document.
  json doc = json::parse(text);
  json expected = json::parse(ss_system_proxy());
  doc["inbounds"].erase(2);
  doc["outbounds"][0] = expected["outbounds"][0];
  doc["route"]["auto_detect_interface"] = false;
  EXPECT_EQ(doc, expected);
  EXPECT_NE(text.back(), '\n');
}

TEST(ConfigWriter, AShadowsocksPlugInGoesToTheOutbound) {
  NodeInfo node = ss_node();
  std::get<ShadowsocksNode>(node.kind).plugin = "v2ray-plugin";
  std::get<ShadowsocksNode>(node.kind).plugin_opts = "tls;host=v.example";
  json expected = json::parse(ss_system_proxy());
  expected["outbounds"][0]["plugin"] = "v2ray-plugin";
  expected["outbounds"][0]["plugin_opts"] = "tls;host=v.example";
  EXPECT_EQ(json::parse(render_core_config(node, "/opt/rules", false, "s3cr3t")), expected);
}

class RuleSetLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::path(::testing::TempDir()) / "nimbrel-ruleset-lookup";
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "exe" / "binaries");
  }
  void touch(const std::filesystem::path& p) { std::ofstream(p) << "srs"; }
  std::filesystem::path root_;
};

TEST_F(RuleSetLookup, ExecutableFolderThenItsBinariesThenPackageThenProjectFallback) {
  const auto exe = root_ / "exe";
  const auto package = root_ / "lib" / "nimbrel";
  const auto project = root_ / "no-such-project";
  std::filesystem::create_directories(package);
  EXPECT_EQ(locate_rule_set_dir(exe, package, project), project / "binaries");
  touch(package / "geoip-cn.srs");
  EXPECT_EQ(locate_rule_set_dir(exe, package, project), package);
  EXPECT_EQ(locate_rule_set_dir(exe, "", project), project / "binaries");
  touch(exe / "binaries" / "geoip-cn.srs");
  EXPECT_EQ(locate_rule_set_dir(exe, package, project), exe / "binaries");
  touch(exe / "geoip-cn.srs");
  EXPECT_EQ(locate_rule_set_dir(exe, package, project), exe);
  // Only geoip-cn.srs is probed.
  std::filesystem::remove(exe / "geoip-cn.srs");
  std::filesystem::remove(exe / "binaries" / "geoip-cn.srs");
  std::filesystem::remove(package / "geoip-cn.srs");
  touch(exe / "geosite-cn.srs");
  touch(package / "geosite-cn.srs");
  EXPECT_EQ(locate_rule_set_dir(exe, package, project), project / "binaries");
}

TEST_F(RuleSetLookup, WriterUsesExecutableFolderAndWritesThroughThePrivateWriter) {
  touch(root_ / "exe" / "geoip-cn.srs");
  CoreProcesses cores;
  cores.executable_dir = [&] { return root_ / "exe"; };
  cores.package_dir = [&] { return root_ / "pkg"; };
  DataFiles files;
  std::vector<std::pair<std::filesystem::path, std::string>> writes;
  files.write_private = [&](const std::filesystem::path& p, std::string_view bytes) -> Status {
    writes.emplace_back(p, std::string(bytes));
    return {};
  };
  auto written = write_core_config(ss_node(), root_ / "data", false, "k", cores, files);
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(written->path, root_ / "data" / "config.json");
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].first, written->path);
  EXPECT_EQ(writes[0].second, render_core_config(ss_node(), root_ / "exe", false, "k"));
  EXPECT_EQ(written->text, writes[0].second);

  // Same inputs, same bytes.
  ASSERT_TRUE(write_core_config(ss_node(), root_ / "data", false, "k", cores, files).ok());
  EXPECT_EQ(writes[1].second, writes[0].second);

  // Without the files beside the executable the compiled-in folder is used, unchecked.
  cores.executable_dir = [&] { return root_ / "nothing-here"; };
  ASSERT_TRUE(write_core_config(ss_node(), root_ / "data", false, "k", cores, files).ok());
  EXPECT_EQ(json::parse(writes[2].second)["route"]["rule_set"][0]["path"],
            path_text(std::filesystem::path(build_config::kDevDir) / "binaries" / "geoip-cn.srs"));

  // An installed package's folder comes before the compiled-in one.
  std::filesystem::create_directories(root_ / "pkg");
  touch(root_ / "pkg" / "geoip-cn.srs");
  ASSERT_TRUE(write_core_config(ss_node(), root_ / "data", false, "k", cores, files).ok());
  EXPECT_EQ(json::parse(writes[3].second)["route"]["rule_set"][0]["path"],
            path_text(root_ / "pkg" / "geoip-cn.srs"));

  files.write_private = [](const std::filesystem::path&, std::string_view) -> Status {
    return Error{"Permission denied (os error 13)"};
  };
  auto failed = write_core_config(ss_node(), root_ / "data", false, "k", cores, files);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "Permission denied (os error 13)");
}

}  // namespace
}  // namespace nimbrel
