// POSIX paths are bytes and need not be UTF-8. Windows paths cannot hold such bytes; their own
// non-Unicode case, an unpaired surrogate, is in non_unicode_path_windows_test.cpp.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "engine/config_writer.h"
#include "engine/connection.h"
#include "engine/engine_fakes.h"
#include "engine/path_text.h"

namespace nimbrel {
namespace {

using nlohmann::json;
using testing_fakes::FakeOs;
using testing_fakes::TestEngine;

NodeInfo node() {
  return {"Tokyo 01", "🇯🇵", "tokyo.example", 443, "secret-uuid", "tokyo.example", "vless", ""};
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

TEST(NonUnicodePath, ConnectRefusesThem) {
  const auto root = std::filesystem::path(testing::TempDir()) / "nimbrel-bad-path";
  std::filesystem::remove_all(root);
  const std::string good_config = path_text(FakeOs{}.data_dir / "config.json");
  {
    // System-proxy mode checks the configuration path.
    FakeOs os;
    os.data_dir = root / "data\xff";
    std::filesystem::create_directories(os.data_dir);
    TestEngine app{os.services()};
    const auto result = connect_node(app, node());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "路径编码失败");
    EXPECT_EQ(os.log_lines.at(1), "config written (tun=false): " +
                                      (root / "data\xEF\xBF\xBD").string() + "/config.json");
  }
  {
    // TUN mode checks the core's path.
    FakeOs f;
    f.exe_dir = root / "exe\xff";
    std::filesystem::create_directories(f.exe_dir);
    std::ofstream(f.exe_dir / "sing-box.exe") << "core";
    TestEngine a{f.services()};
    *a.state.tun_mode.lock() = true;
    const auto result = connect_node(a, node());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "路径编码失败");
    EXPECT_EQ(f.events.back(), "write " + good_config);
  }
}

}  // namespace
}  // namespace nimbrel
