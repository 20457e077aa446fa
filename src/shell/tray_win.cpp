// The tray: one Shell_NotifyIconW icon ("main-tray") with the three-item menu.

#include <windows.h>
// After windows.h:
#include <shellapi.h>
#include <windowsx.h>

#include <algorithm>
#include <memory>

#include "common/win32.h"
#include "shell/shell_win.h"
#include "app/tray_handle.h"

namespace nimbrel {
namespace {

struct TrayState {
  HWND window = nullptr;
  HMENU menu = nullptr;
  HICON icon = nullptr;
  std::function<void()> quit;
  NotifyIcon notify;
  UINT taskbar_created = 0;
  std::string tooltip = kProductName;
  bool shown = false;
  // Version 4 callbacks carry the event in LOWORD(lParam), the anchor point in wParam and send
  // WM_CONTEXTMENU; a shell that refuses version 4 sends the bare mouse messages.
  bool version4 = false;
};
// One tray per process, owned by the UI thread.
TrayState* g_tray = nullptr;

TrayState* tray_of(HWND window) { return g_tray && g_tray->window == window ? g_tray : nullptr; }

// The shell forgets its icons when it restarts, and refuses them before it runs.
void add_icon(TrayState& tray) {
  NOTIFYICONDATAW data = tray_icon_data(tray.window, tray.icon, tray.tooltip);
  tray.shown = tray.notify(NIM_ADD, data);
  tray.version4 = tray.shown && tray.notify(NIM_SETVERSION, data);
}

/// A menu shows "&" as the underline of the next letter; "&&" is a literal ampersand.
std::string menu_label(const std::string& text) {
  std::string label;
  for (char c : text) {
    label += c;
    if (c == '&') label += '&';
  }
  return label;
}

void set_menu_text(HMENU menu, UINT id, const std::string& text) {
  std::wstring label = win::wide(text);
  MENUITEMINFOW item{};
  item.cbSize = sizeof item;
  item.fMask = MIIM_STRING;
  item.dwTypeData = label.data();
  SetMenuItemInfoW(menu, id, FALSE, &item);
}

/// The status monitor's view of the tray. It calls from the command thread; the menu and the
/// icon change on the UI thread, in the order the updates were made.
class WinTrayHandle final : public TrayHandle {
 public:
  explicit WinTrayHandle(HWND window) : window_(window) {}
  void set_status_text(const std::string& text) override {
    run_on_ui_thread(window_, [window = window_, text] {
      if (TrayState* tray = tray_of(window))
        set_menu_text(tray->menu, kTrayStatus, menu_label(text));
    });
  }
  void set_tooltip(const std::string& text) override {
    run_on_ui_thread(window_, [window = window_, text] {
      TrayState* tray = tray_of(window);
      if (!tray) return;
      tray->tooltip = text;
      NOTIFYICONDATAW data = tray_icon_data(tray->window, tray->icon, tray->tooltip);
      if (!tray->shown || !tray->notify(NIM_MODIFY, data)) add_icon(*tray);
    });
  }

 private:
  HWND window_;
};

POINT cursor_position() {
  POINT at{};
  GetCursorPos(&at);
  return at;
}

void open_menu(TrayState& tray, POINT at) {
  // Without the foreground the menu would not close when the user clicks elsewhere.
  SetForegroundWindow(tray.window);
  const UINT align = GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
  // The chosen item comes back as WM_COMMAND, like any menu's.
  TrackPopupMenuEx(tray.menu, align | TPM_BOTTOMALIGN | TPM_RIGHTBUTTON, at.x, at.y, tray.window,
                   nullptr);
  PostMessageW(tray.window, WM_NULL, 0, 0);
}

}  // namespace

NOTIFYICONDATAW tray_icon_data(HWND window, HICON icon, std::string_view tooltip) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uID = kTrayIconId;
  // Version 4 shows the standard tooltip only with NIF_SHOWTIP.
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
  data.uCallbackMessage = kTrayCallbackMessage;
  data.hIcon = icon;
  data.uVersion = NOTIFYICON_VERSION_4;
  const std::wstring tip = win::wide(tooltip);
  size_t keep = std::min(tip.size(), std::size(data.szTip) - 1);
  // Half a surrogate pair would show as a replacement character.
  if (keep < tip.size() && keep > 0 && IS_HIGH_SURROGATE(tip[keep - 1])) --keep;
  tip.copy(data.szTip, keep);
  data.szTip[keep] = L'\0';
  return data;
}

HMENU create_tray_menu() {
  HMENU menu = CreatePopupMenu();
  if (!menu) return nullptr;
  const struct {
    UINT id;
    const char* text;
    UINT flags;
  } items[] = {{kTrayShow, "显示主界面", MF_STRING},
               {kTrayStatus, "未连接", MF_STRING | MF_GRAYED},
               {kTrayQuit, "退出", MF_STRING}};
  for (const auto& item : items) {
    if (!AppendMenuW(menu, item.flags, item.id, win::wide(item.text).c_str())) {
      const DWORD error = GetLastError();
      DestroyMenu(menu);
      SetLastError(error);
      return nullptr;
    }
  }
  // Bold, as the double-click's action.
  SetMenuDefaultItem(menu, kTrayShow, FALSE);
  return menu;
}

Status create_tray(App& app, HWND window, std::function<void()> quit, NotifyIcon notify) {
  if (g_tray) return Error{"托盘图标已存在"};
  HMENU menu = create_tray_menu();
  if (!menu) return win::last_os_error();
  const int size = GetSystemMetricsForDpi(SM_CXSMICON, GetDpiForWindow(window));
  HICON icon = load_app_icon(size > 0 ? size : 16);
  if (!icon) {
    DestroyMenu(menu);
    return Error{"缺少默认窗口图标"};
  }
  if (!notify) {
    notify = [](DWORD message, NOTIFYICONDATAW& data) {
      return Shell_NotifyIconW(message, &data) != FALSE;
    };
  }
  g_tray = new TrayState{.window = window,
                         .menu = menu,
                         .icon = icon,
                         .quit = std::move(quit),
                         .notify = std::move(notify),
                         .taskbar_created = RegisterWindowMessageW(L"TaskbarCreated")};
  add_icon(*g_tray);
  *app.state.tray_menu.lock() = std::make_shared<WinTrayHandle>(window);
  return {};
}

bool handle_tray_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  TrayState* tray = tray_of(window);
  if (!tray) return false;
  if (message == tray->taskbar_created && message != 0) {
    add_icon(*tray);
    return true;
  }
  if (message == WM_COMMAND) {
    // Menu commands only: controls and accelerators set the high word or lParam.
    if (HIWORD(wparam) != 0 || lparam != 0) return false;
    switch (LOWORD(wparam)) {
      case kTrayShow:
        show_main_window(window);
        return true;
      case kTrayQuit:
        if (tray->quit) tray->quit();
        return true;
      default:
        return false;
    }
  }
  if (message != kTrayCallbackMessage) return false;
  if (tray->version4 && HIWORD(lparam) != kTrayIconId) return true;
  switch (LOWORD(lparam)) {
    case WM_CONTEXTMENU:  // right button released, Shift+F10 or the menu key (version 4)
      if (tray->version4) open_menu(*tray, {GET_X_LPARAM(wparam), GET_Y_LPARAM(wparam)});
      break;
    case WM_RBUTTONUP:  // what a shell without version 4 sends instead of WM_CONTEXTMENU
      if (!tray->version4) open_menu(*tray, cursor_position());
      break;
    case WM_LBUTTONUP:
      open_menu(*tray, tray->version4 ? POINT{GET_X_LPARAM(wparam), GET_Y_LPARAM(wparam)}
                                      : cursor_position());
      break;
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDBLCLK:
    case NIN_KEYSELECT:  // Enter or space on the focused icon
      show_main_window(window);
      break;
    default:
      break;
  }
  return true;
}

void remove_tray(HWND window) {
  TrayState* tray = tray_of(window);
  if (!tray) return;
  NOTIFYICONDATAW data = tray_icon_data(tray->window, tray->icon, tray->tooltip);
  if (tray->shown) tray->notify(NIM_DELETE, data);
  DestroyMenu(tray->menu);
  DestroyIcon(tray->icon);
  delete tray;
  g_tray = nullptr;
}

}  // namespace nimbrel
