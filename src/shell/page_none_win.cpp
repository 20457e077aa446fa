// Builds without the WebView2 SDK: the window and tray work, the page cannot be shown.

#include "shell/shell_win.h"

namespace nimbrel {

Status attach_page(HWND, App&, CommandQueue&, PageFailed) {
  return Error{"此版本构建时未包含 WebView2，无法显示界面"};
}

void resize_page(HWND) {}

void close_page() {}

}  // namespace nimbrel
