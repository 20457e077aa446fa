#pragma once
// Where each desktop shell serves the page, and which embedded file answers a path there. The
// files are the generated table kWebAssets; only the documents of the page's origin may use the
// command bridge.

#include <string_view>

#include "nimbrel/web_assets.h"

namespace nimbrel {

/// WebKitGTK: a URI scheme of the program's own, registered as secure, with the page as host
/// "app".
inline constexpr char kWebKitPageScheme[] = "nimbrel";
inline constexpr char kWebKitPageOrigin[] = "nimbrel://app";
/// WebView2: a host under http that is never looked up (.localhost), answered by the shell from
/// the embedded files.
inline constexpr wchar_t kWebView2PageOrigin[] = L"http://nimbrel.localhost";

/// The document each shell opens first.
inline constexpr char kPageIndexPath[] = "/index.html";

/// The asset served for `path` under the page's origin, compared exactly ("/" is the index page);
/// null for every other path.
const WebAsset* find_web_asset(std::string_view path);

}  // namespace nimbrel
