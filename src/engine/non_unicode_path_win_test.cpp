// Windows paths are UTF-16 and may hold unpaired surrogates: the Windows form of a path that is
// not Unicode (POSIX's invalid bytes are in non_unicode_path_posix_test.cpp).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/config_writer.h"
#include "engine/path_text.h"
#include "support/test_nodes.h"

namespace nimbrel {
namespace {

using nlohmann::json;

TEST(NonUnicodePath, TextReplacesEachUnpairedSurrogate) {
  EXPECT_EQ(path_text(std::wstring(L"C:\\r") + wchar_t(0xD800) + L"x"), "C:\\r\xEF\xBF\xBDx");
  EXPECT_EQ(path_text(std::wstring(L"C:\\r") + wchar_t(0xDC00)), "C:\\r\xEF\xBF\xBD");
  EXPECT_EQ(path_text(std::wstring(L"C:\\r") + wchar_t(0xDBFF) + wchar_t(0xDBFF)),
            "C:\\r\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_FALSE(path_is_unicode(std::wstring(L"C:\\r") + wchar_t(0xD800) + L"x"));
  EXPECT_FALSE(path_is_unicode(std::wstring(L"C:\\r") + wchar_t(0xD800)));
  EXPECT_FALSE(path_is_unicode(std::wstring(L"C:\\r") + wchar_t(0xDC00) + wchar_t(0xD800)));
}

TEST(NonUnicodePath, SurrogatePairsAndReplacementCharactersAreUnicode) {
  const std::wstring pair = std::wstring(L"C:\\") + wchar_t(0xD83D) + wchar_t(0xDE00);  // U+1F600
  EXPECT_EQ(path_text(pair), "C:\\\xF0\x9F\x98\x80");
  EXPECT_TRUE(path_is_unicode(pair));
  const std::wstring replacement = std::wstring(L"C:\\") + wchar_t(0xFFFD);
  EXPECT_EQ(path_text(replacement), "C:\\\xEF\xBF\xBD");
  EXPECT_TRUE(path_is_unicode(replacement));
  EXPECT_EQ(path_text(std::filesystem::path(u8"C:\\数据") / "config.json"),
            "C:\\\xE6\x95\xB0\xE6\x8D\xAE\\config.json");
}

TEST(NonUnicodePath, TextBecomesAUtf16PathWhateverTheCodePage) {
  // The compiled-in development folder arrives this way; read in the ANSI code page it would
  // turn into mojibake or question marks.
  EXPECT_EQ(path_from_text("C:\\数据\\nimbrel").native(), L"C:\\数据\\nimbrel");
  EXPECT_EQ(path_from_text("D:\\r\xF0\x9F\x98\x80").native(),
            std::wstring(L"D:\\r") + wchar_t(0xD83D) + wchar_t(0xDE00));
  EXPECT_EQ(path_from_text("C:\\r\xff").native(), std::wstring(L"C:\\r") + wchar_t(0xFFFD));
  EXPECT_EQ(path_text(path_from_text("C:\\项目\\binaries") / "sing-box.exe"),
            "C:\\项目\\binaries\\sing-box.exe");
}

TEST(NonUnicodePath, RuleSetPathsGetReplacementCharacters) {
  const NodeInfo node = testing::vless_test_node("HK", "hk.example.com", 443, "id", "");
  const json doc = json::parse(
      render_core_config(node, std::wstring(L"C:\\r") + wchar_t(0xD800) + L"x", false, "x"));
  EXPECT_EQ(doc["route"]["rule_set"][1]["path"], "C:\\r\xEF\xBF\xBDx\\geosite-cn.srs");
}

}  // namespace
}  // namespace nimbrel
