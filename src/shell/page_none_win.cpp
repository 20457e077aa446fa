// Builds without the WebView2 SDK: the window and tray work, the page cannot be shown.

#include "shell/shell_win.h"

namespace nimbrel {

Result<std::unique_ptr<Page>> Page::attach(HWND, App&, CommandQueue&, PageFailed) {
  return Error{"此版本构建时未包含 WebView2，无法显示界面"};
}

Page::~Page() = default;

void Page::resize() {}

void Page::close() {}

}  // namespace nimbrel
