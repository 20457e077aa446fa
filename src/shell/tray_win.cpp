// The tray: one Shell_NotifyIconW icon ("main-tray") with the three-item menu.

#include <windows.h>
// After windows.h:
#include <shellapi.h>
#include <windowsx.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "app/tray_actions.h"
#include "app/tray_handle.h"
#include "common/win32.h"
#include "shell/shell_win.h"

namespace nimbrel {
namespace {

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
/// icon change on the UI thread, in the order the updates were made, on the window's tray of
/// that moment (none once it is gone).
class WinTrayHandle final : public TrayHandle {
 public:
  explicit WinTrayHandle(HWND window) : window_(window) {}
  void set_status_text(const std::string& text) override {
    run_on_ui_thread(window_, [window = window_, text] {
      if (Tray* tray = window_tray(window)) tray->set_status_text(text);
    });
  }
  void set_tooltip(const std::string& text) override {
    run_on_ui_thread(window_, [window = window_, text] {
      if (Tray* tray = window_tray(window)) tray->set_tooltip(text);
    });
  }
  void set_icon_shown(bool shown) override {
    run_on_ui_thread(window_, [window = window_, shown] {
      if (Tray* tray = window_tray(window)) tray->set_icon_shown(shown);
    });
  }
  void set_menu_state(const TrayMenuState& menu) override {
    run_on_ui_thread(window_, [window = window_, menu] {
      if (Tray* tray = window_tray(window)) tray->set_menu_state(menu);
    });
  }
  void set_proxy_mode(RoutingMode mode) override {
    run_on_ui_thread(window_, [window = window_, mode] {
      if (Tray* tray = window_tray(window)) tray->set_proxy_mode(mode);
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

namespace {

HMENU create_mode_menu() {
  HMENU menu = CreatePopupMenu();
  if (!menu) return nullptr;
  if (!AppendMenuW(menu, MF_STRING, kTrayModeSmart, win::wide(kSmartModeText).c_str()) ||
      !AppendMenuW(menu, MF_STRING, kTrayModeGlobal, win::wide(kGlobalModeText).c_str())) {
    const DWORD error = GetLastError();
    DestroyMenu(menu);
    SetLastError(error);
    return nullptr;
  }
  CheckMenuRadioItem(menu, kTrayModeSmart, kTrayModeGlobal, kTrayModeSmart, MF_BYCOMMAND);
  return menu;
}

}  // namespace

// The submenus' places in the tray's menu.
constexpr int kNodesPosition = 3;
constexpr int kModesPosition = 4;

HMENU create_tray_menu() {
  HMENU menu = CreatePopupMenu();
  if (!menu) return nullptr;
  const auto fail = [menu] {
    const DWORD error = GetLastError();
    DestroyMenu(menu);
    SetLastError(error);
    return nullptr;
  };
  // The menu owns a submenu once it is appended, and destroys it with itself.
  const auto append_submenu = [menu](HMENU sub, const char* text, UINT flags) {
    if (!sub) return false;
    if (AppendMenuW(menu, MF_POPUP | flags, reinterpret_cast<UINT_PTR>(sub),
                    win::wide(text).c_str())) {
      return true;
    }
    DestroyMenu(sub);
    return false;
  };
  const struct {
    UINT id;
    const char* text;
    UINT flags;
  } items[] = {{kTrayShow, "显示主界面", MF_STRING},
               {kTrayStatus, "未连接", MF_STRING | MF_GRAYED},
               {kTrayConnect, kTrayConnectText, MF_STRING | MF_GRAYED},
               {kTrayQuit, "退出", MF_STRING}};
  for (const auto& item : items) {
    if (item.id == kTrayQuit && (!append_submenu(CreatePopupMenu(), kTrayNodesText, MF_GRAYED) ||
                                 !append_submenu(create_mode_menu(), kProxyModeMenuText, 0))) {
      return fail();
    }
    if (!AppendMenuW(menu, item.flags, item.id, win::wide(item.text).c_str())) return fail();
  }
  // Bold, as the double-click's action.
  SetMenuDefaultItem(menu, kTrayShow, FALSE);
  return menu;
}

HMENU tray_mode_menu(HMENU menu) { return GetSubMenu(menu, kModesPosition); }

HMENU tray_node_menu(HMENU menu) { return GetSubMenu(menu, kNodesPosition); }

// The icon's own pixels, a dot drawn into them, and an opaque mask: the alpha channel decides.
HICON connected_icon(HICON icon) {
  ICONINFO info{};
  if (!GetIconInfo(icon, &info)) return nullptr;
  BITMAP bitmap{};
  GetObjectW(info.hbmColor, sizeof bitmap, &bitmap);
  const int w = bitmap.bmWidth;
  const int h = bitmap.bmHeight;
  BITMAPINFO format{};
  format.bmiHeader.biSize = sizeof format.bmiHeader;
  format.bmiHeader.biWidth = w;
  format.bmiHeader.biHeight = -h;  // top-down
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 32;
  format.bmiHeader.biCompression = BI_RGB;
  std::vector<uint32_t> pixels(static_cast<size_t>(w) * h);
  HDC screen = GetDC(nullptr);
  const int rows = GetDIBits(screen, info.hbmColor, 0, h, pixels.data(), &format, DIB_RGB_COLORS);
  ReleaseDC(nullptr, screen);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  if (rows != h || w <= 0) return nullptr;
  const double r = w * 0.22;
  const double cx = w - r - 0.5;
  const double cy = h - r - 0.5;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double d = std::hypot(x - cx, y - cy);
      if (d <= r * 0.7) {
        pixels[static_cast<size_t>(y) * w + x] = 0xFF2BC48A;  // ARGB: the page's green
      } else if (d <= r) {
        pixels[static_cast<size_t>(y) * w + x] = 0xFFFFFFFF;
      }
    }
  }
  HBITMAP color = CreateBitmap(w, h, 1, 32, pixels.data());
  std::vector<uint8_t> mask_bits(static_cast<size_t>((w + 15) / 16) * 2 * h, 0);
  HBITMAP mask = CreateBitmap(w, h, 1, 1, mask_bits.data());
  ICONINFO made{TRUE, 0, 0, mask, color};
  HICON result = color && mask ? CreateIconIndirect(&made) : nullptr;
  if (color) DeleteObject(color);
  if (mask) DeleteObject(mask);
  return result;
}

Result<std::unique_ptr<Tray>> Tray::create(App& app, HWND window, std::function<void()> quit,
                                           NotifyIcon notify) {
  if (window_tray(window)) return Error{"托盘图标已存在"};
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
  std::unique_ptr<Tray> tray(new Tray(window, menu, icon, std::move(quit), std::move(notify)));
  tray->connected_icon_ = connected_icon(icon);
  set_window_tray(window, tray.get());
  tray->add_icon();
  *app.state.tray_menu.lock() = std::make_shared<WinTrayHandle>(window);
  return tray;
}

Tray::Tray(HWND window, HMENU menu, HICON icon, std::function<void()> quit, NotifyIcon notify)
    : window_(window),
      menu_(menu),
      icon_(icon),
      quit_(std::move(quit)),
      notify_(std::move(notify)),
      taskbar_created_(RegisterWindowMessageW(L"TaskbarCreated")) {}

Tray::~Tray() {
  if (window_tray(window_) == this) set_window_tray(window_, nullptr);
  remove_icon();
  DestroyMenu(menu_);
  DestroyIcon(icon_);
  if (connected_icon_) DestroyIcon(connected_icon_);
}

// The shell forgets its icons when it restarts, and refuses them before it runs.
void Tray::add_icon() {
  if (hidden_) return;
  NOTIFYICONDATAW data = tray_icon_data(window_, current_icon(), tooltip_);
  shown_ = notify_(NIM_ADD, data);
  version4_ = shown_ && notify_(NIM_SETVERSION, data);
}

void Tray::remove_icon() {
  if (!shown_) return;
  NOTIFYICONDATAW data = tray_icon_data(window_, current_icon(), tooltip_);
  notify_(NIM_DELETE, data);
  shown_ = false;
}

void Tray::set_status_text(const std::string& text) {
  set_menu_text(menu_, kTrayStatus, menu_label(text));
}

void Tray::set_tooltip(const std::string& text) {
  tooltip_ = text;
  NOTIFYICONDATAW data = tray_icon_data(window_, current_icon(), tooltip_);
  if (hidden_) return;
  if (!shown_ || !notify_(NIM_MODIFY, data)) add_icon();
}

void Tray::set_icon_shown(bool shown) {
  hidden_ = !shown;
  if (hidden_) {
    remove_icon();
  } else if (!shown_) {
    add_icon();
  }
}

void Tray::set_menu_state(const TrayMenuState& menu) {
  // The probes of a long list ask often; the menu changes only when its state does.
  if (menu == menu_state_) return;
  menu_state_ = menu;
  set_menu_text(menu_, kTrayConnect, menu.connected ? kTrayDisconnectText : kTrayConnectText);
  EnableMenuItem(menu_, kTrayConnect, MF_BYCOMMAND | (menu.can_connect ? MF_ENABLED : MF_GRAYED));
  HMENU nodes = tray_node_menu(menu_);
  while (GetMenuItemCount(nodes) > 0) DeleteMenu(nodes, 0, MF_BYPOSITION);
  for (size_t i = 0; i < menu.nodes.size(); ++i) {
    const UINT flags = MF_STRING | (menu.nodes[i].current ? MF_CHECKED : 0);
    AppendMenuW(nodes, flags, kTrayNodeFirst + static_cast<UINT>(i),
                win::wide(menu_label(menu.nodes[i].label)).c_str());
  }
  EnableMenuItem(menu_, kNodesPosition,
                 MF_BYPOSITION | (menu.nodes.empty() ? MF_GRAYED : MF_ENABLED));
  if (connected_ != menu.connected) {
    connected_ = menu.connected;
    NOTIFYICONDATAW data = tray_icon_data(window_, current_icon(), tooltip_);
    if (shown_) notify_(NIM_MODIFY, data);
  }
}

HICON Tray::current_icon() const { return connected_ && connected_icon_ ? connected_icon_ : icon_; }

void Tray::set_proxy_mode(RoutingMode mode) {
  const UINT chosen = mode == RoutingMode::kGlobal ? kTrayModeGlobal : kTrayModeSmart;
  if (HMENU modes = tray_mode_menu(menu_)) {
    CheckMenuRadioItem(modes, kTrayModeSmart, kTrayModeGlobal, chosen, MF_BYCOMMAND);
  }
}

void Tray::open_menu(POINT at) {
  // Without the foreground the menu would not close when the user clicks elsewhere.
  SetForegroundWindow(window_);
  const UINT align = GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
  // The chosen item comes back as WM_COMMAND, like any menu's.
  TrackPopupMenuEx(menu_, align | TPM_BOTTOMALIGN | TPM_RIGHTBUTTON, at.x, at.y, window_, nullptr);
  PostMessageW(window_, WM_NULL, 0, 0);
}

bool Tray::choose_listed_node(UINT id) {
  if (id < kTrayNodeFirst || id - kTrayNodeFirst >= menu_state_.nodes.size()) return false;
  const TrayNodeEntry& entry = menu_state_.nodes[id - kTrayNodeFirst];
  if (!entry.current && choose_node_) choose_node_(entry.node);
  return true;
}

bool Tray::handle_message(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == taskbar_created_ && message != 0) {
    add_icon();
    return true;
  }
  if (message == WM_COMMAND) {
    // Menu commands only: controls and accelerators set the high word or lParam.
    if (HIWORD(wparam) != 0 || lparam != 0) return false;
    switch (LOWORD(wparam)) {
      case kTrayShow:
        show_main_window(window_);
        return true;
      case kTrayQuit:
        if (quit_) quit_();
        return true;
      case kTrayConnect:
        if (toggle_) toggle_();
        return true;
      case kTrayModeSmart:
      case kTrayModeGlobal:
        if (choose_mode_) {
          choose_mode_(LOWORD(wparam) == kTrayModeGlobal ? RoutingMode::kGlobal
                                                         : RoutingMode::kSmart);
        }
        return true;
      default:
        return choose_listed_node(LOWORD(wparam));
    }
  }
  if (message != kTrayCallbackMessage) return false;
  if (version4_ && HIWORD(lparam) != kTrayIconId) return true;
  switch (LOWORD(lparam)) {
    case WM_CONTEXTMENU:  // right button released, Shift+F10 or the menu key (version 4)
      if (version4_) open_menu({GET_X_LPARAM(wparam), GET_Y_LPARAM(wparam)});
      break;
    case WM_RBUTTONUP:  // what a shell without version 4 sends instead of WM_CONTEXTMENU
      if (!version4_) open_menu(cursor_position());
      break;
    case WM_LBUTTONUP:
      open_menu(version4_ ? POINT{GET_X_LPARAM(wparam), GET_Y_LPARAM(wparam)} : cursor_position());
      break;
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDBLCLK:
    case NIN_KEYSELECT:  // Enter or space on the focused icon
      show_main_window(window_);
      break;
    default:
      break;
  }
  return true;
}

}  // namespace nimbrel
