#include "shell/page_assets.h"

#include <gtest/gtest.h>

#include <string>

namespace nimbrel {
namespace {

TEST(PageAssets, EachListedPathFindsItsFileAndTypeAndNoOtherPathFindsAny) {
  struct Case {
    std::string_view path;
    const char* served;  // null: nothing is served
    const char* mime;
  };
  const Case cases[] = {
      {"/", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/main.js", "/main.js", "text/javascript"},
      {"/styles.css", "/styles.css", "text/css"},
      {"/icon.png", "/icon.png", "image/png"},
      {"", nullptr, nullptr},
      {"index.html", nullptr, nullptr},
      {"/INDEX.HTML", nullptr, nullptr},
      {"/index.html/", nullptr, nullptr},
      {"//index.html", nullptr, nullptr},
      {"/../index.html", nullptr, nullptr},
      {"/web/index.html", nullptr, nullptr},
      {"/script/10-state.js", nullptr, nullptr},
      // Embedded beside the page for the window, never served to it.
      {"/icons/icon-16.png", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path));
    const WebAsset* asset = find_web_asset(c.path);
    if (!c.served) {
      EXPECT_EQ(asset, nullptr) << (asset ? asset->path : "");
      continue;
    }
    ASSERT_NE(asset, nullptr);
    EXPECT_STREQ(asset->path, c.served);
    EXPECT_STREQ(asset->mime, c.mime);
  }
}

TEST(PageAssets, EveryAssetHasAResourceOfItsOwn) {
  for (const auto& asset : kWebAssets) {
    SCOPED_TRACE(asset.path);
    EXPECT_EQ(find_web_asset(asset.path), &asset);
    // A resource id is a WORD other than 0.
    EXPECT_GT(asset.resource_id, 0);
    EXPECT_LT(asset.resource_id, 65536);
    for (const auto& other : kWebAssets) {
      if (&other == &asset) continue;
      EXPECT_NE(other.resource_id, asset.resource_id) << other.path;
    }
  }
}

}  // namespace
}  // namespace nimbrel
