// POSIX paths are bytes and need not be UTF-8. Windows paths cannot hold such bytes; their own
// non-Unicode case, an unpaired surrogate, is in non_unicode_path_win_test.cpp.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "engine/config_writer.h"
#include "engine/connection.h"
#include "engine/path_text.h"
#include "support/fake_os.h"
#include "support/test_nodes.h"

namespace nimbrel {
namespace {

using nlohmann::json;
using testing::FakeOs;
using testing::TestEngine;

NodeInfo node() {
  NodeInfo node =
      testing::vless_test_node("Tokyo 01", "tokyo.example", 443, "secret-uuid", "tokyo.example");
  node.flag = "🇯🇵";
  return node;
}

TEST(NonUnicodePath, TextBecomesAPathByteForByte) {
  EXPECT_EQ(path_from_text("/opt/数据/nimbrel").native(), "/opt/数据/nimbrel");
  EXPECT_EQ(path_from_text("/opt/r\xff").native(), "/opt/r\xff");
}

TEST(NonUnicodePath, TextReplacesEachInvalidByte) {
  EXPECT_EQ(path_text("/opt/r\xff"
                      "x"),
            "/opt/r\xEF\xBF\xBDx");
  EXPECT_FALSE(
      path_is_unicode("/opt/r\xff"
                      "x"));
  EXPECT_TRUE(path_is_unicode("/opt/r\xEF\xBF\xBDx"));
}

TEST(NonUnicodePath, RuleSetPathsGetReplacementCharacters) {
  const json doc = json::parse(render_core_config(node(),
                                                  "/opt/r\xff"
                                                  "x",
                                                  false, "x"));
  EXPECT_EQ(doc["route"]["rule_set"][1]["path"], "/opt/r\xEF\xBF\xBDx/geosite-cn.srs");
}

TEST(NonUnicodePath, ConnectHandsThemOnAsTheyAre) {
  const auto root = std::filesystem::path(::testing::TempDir()) / "nimbrel-bad-path";
  std::filesystem::remove_all(root);
  for (const bool tun : {false, true}) {
    SCOPED_TRACE(tun ? "tun" : "system proxy");
    FakeOs os;
    os.data_dir = root / "data\xff";
    os.exe_dir = root / "exe\xff";
    std::filesystem::create_directories(os.exe_dir);
    std::ofstream(os.exe_dir / "sing-box.exe") << "core";
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> started;
    auto services = os.services();
    services.cores.start =
        [&](const std::filesystem::path& exe,
            const std::filesystem::path& config) -> Result<std::unique_ptr<ChildProcess>> {
      started.emplace_back(exe, config);
      return Error{"stop here"};
    };
    services.cores.start_elevated = [&](const std::filesystem::path& exe,
                                        const std::filesystem::path& config,
                                        std::string_view) -> Status {
      started.emplace_back(exe, config);
      return Error{"stop here"};
    };
    TestEngine app{services};
    *app.state.tun_mode.lock() = tun;
    const auto result = connect_node(app, node());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "stop here");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].first.native(), (root / "exe\xff" / "sing-box.exe").native());
    EXPECT_EQ(started[0].second.native(), (root / "data\xff" / "config.json").native());
    // Only the log line, which is text, shows the replacement character.
    EXPECT_EQ(os.log_lines.at(1), std::string("config written (tun=") + (tun ? "true" : "false") +
                                      "): " + (root / "data\xEF\xBF\xBD").string() +
                                      "/config.json");
  }
}

}  // namespace
}  // namespace nimbrel
