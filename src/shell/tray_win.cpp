// The tray: one Shell_NotifyIconW icon ("main-tray") with the three-item menu.

#include <windows.h>
// After windows.h:
#include <shellapi.h>

#include <cwchar>
#include <memory>

#include "common/win32.h"
#include "shell/shell_win.h"
#include "shell/tray_handle.h"

namespace nimbrel {
namespace {

constexpr UINT kIconId = 1;
enum MenuItem : UINT { kShow = 1, kStatus = 2, kQuit = 3 };

struct TrayState {
  HMENU menu = nullptr;
  std::function<void()> quit;
};
// One tray per process, owned by the UI thread.
TrayState* g_tray = nullptr;

NOTIFYICONDATAW icon_data(HWND window) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uID = kIconId;
  return data;
}

void copy_tip(NOTIFYICONDATAW& data, const std::string& text) {
  // The shell keeps at most 127 characters of a tooltip.
  const std::wstring wide = win::wide(text);
  wcsncpy(data.szTip, wide.c_str(), std::size(data.szTip) - 1);
  data.szTip[std::size(data.szTip) - 1] = L'\0';
  data.uFlags |= NIF_TIP;
}

/// The status monitor's view of the tray; menus and notify icons may be changed from any thread.
class WinTrayHandle final : public TrayHandle {
 public:
  WinTrayHandle(HWND window, HMENU menu) : window_(window), menu_(menu) {}
  void set_status_text(const std::string& text) override {
    std::wstring label = win::wide(text);
    MENUITEMINFOW item{};
    item.cbSize = sizeof item;
    item.fMask = MIIM_STRING;
    item.dwTypeData = label.data();
    SetMenuItemInfoW(menu_, kStatus, FALSE, &item);
  }
  void set_tooltip(const std::string& text) override {
    NOTIFYICONDATAW data = icon_data(window_);
    copy_tip(data, text);
    Shell_NotifyIconW(NIM_MODIFY, &data);
  }

 private:
  HWND window_;
  HMENU menu_;
};

void open_menu(HWND window) {
  POINT at;
  GetCursorPos(&at);
  // Without the foreground the menu would not close when the user clicks elsewhere.
  SetForegroundWindow(window);
  const UINT chosen = TrackPopupMenu(g_tray->menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON,
                                     at.x, at.y, 0, window, nullptr);
  PostMessageW(window, WM_NULL, 0, 0);
  if (chosen == kShow) show_main_window(window);
  if (chosen == kQuit && g_tray->quit) g_tray->quit();
}

}  // namespace

Status create_tray(App& app, HWND window, std::function<void()> quit) {
  HMENU menu = CreatePopupMenu();
  if (!menu) return win::last_os_error();
  const struct {
    UINT id;
    const char* text;
    UINT flags;
  } items[] = {{kShow, "显示主界面", MF_STRING},
               {kStatus, "未连接", MF_STRING | MF_GRAYED},
               {kQuit, "退出", MF_STRING}};
  for (const auto& item : items) {
    if (!AppendMenuW(menu, item.flags, item.id, win::wide(item.text).c_str())) {
      const Error error = win::last_os_error();
      DestroyMenu(menu);
      return error;
    }
  }
  *app.state.tray_menu.lock() = std::make_shared<WinTrayHandle>(window, menu);

  int size = GetSystemMetrics(SM_CXSMICON);
  NOTIFYICONDATAW data = icon_data(window);
  data.uFlags = NIF_MESSAGE | NIF_ICON;
  data.uCallbackMessage = kTrayCallbackMessage;
  data.hIcon = load_app_icon(size > 0 ? size : 16);
  if (!data.hIcon) return Error{"缺少默认窗口图标"};
  copy_tip(data, kProductName);
  if (!Shell_NotifyIconW(NIM_ADD, &data)) return Error{"无法创建托盘图标"};
  g_tray = new TrayState{menu, std::move(quit)};
  return {};
}

bool handle_tray_message(HWND window, UINT message, WPARAM, LPARAM lparam) {
  if (message != kTrayCallbackMessage || !g_tray) return false;
  switch (LOWORD(lparam)) {
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
      open_menu(window);
      break;
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDBLCLK:
      show_main_window(window);
      break;
    default:
      break;  // presses, moves and the rest are ignored
  }
  return true;
}

void remove_tray(HWND window) {
  NOTIFYICONDATAW data = icon_data(window);
  Shell_NotifyIconW(NIM_DELETE, &data);
}

}  // namespace nimbrel
