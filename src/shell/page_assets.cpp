#include "shell/page_assets.h"

namespace nimbrel {

const WebAsset* find_web_asset(std::string_view path) {
  if (path == "/") path = kPageIndexPath;
  for (const auto& asset : kWebAssets) {
    if (path == asset.path) return &asset;
  }
  return nullptr;
}

}  // namespace nimbrel
