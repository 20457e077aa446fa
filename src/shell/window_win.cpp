// The main window: a plain Win32 top-level window that the page fills.

#include <dwmapi.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>

#include "app/system_theme.h"
#include "common/win32.h"
#include "shell/shell_win.h"

namespace nimbrel {
namespace {

constexpr wchar_t kWindowClass[] = L"NimbrelMainWindow";
constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW;

struct WindowData {
  std::function<bool(HWND, UINT, WPARAM, LPARAM, LRESULT&)> on_message;
  // Owned by the program's run function; each sets and clears itself here.
  Tray* tray = nullptr;
  Page* page = nullptr;
  std::mutex mutex;
  std::deque<std::function<void()>> ui_tasks;
};

WindowData* data_of(HWND window) {
  return reinterpret_cast<WindowData*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

UINT window_dpi(HWND window) {
  const UINT dpi = window ? GetDpiForWindow(window) : GetDpiForSystem();
  return dpi ? dpi : USER_DEFAULT_SCREEN_DPI;
}

/// Outer size for a client size given in logical pixels.
SIZE outer_size(UINT dpi, SIZE client, DWORD style) {
  RECT rect{0, 0, MulDiv(client.cx, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI),
            MulDiv(client.cy, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI)};
  AdjustWindowRectExForDpi(&rect, style, FALSE, 0, dpi);
  return {rect.right - rect.left, rect.bottom - rect.top};
}

// Only now is the window's monitor, and so its DPI, known: size and centre it there.
void place_centred(HWND window) {
  const SIZE size = outer_size(window_dpi(window), kMainWindowSize, kStyle);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor);
  const RECT& work = monitor.rcWork;
  // A window taller than a small screen keeps its title bar on it.
  const int x = std::max(work.left, work.left + ((work.right - work.left) - size.cx) / 2);
  const int y = std::max(work.top, work.top + ((work.bottom - work.top) - size.cy) / 2);
  SetWindowPos(window, nullptr, x, y, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

// The documented attribute for a dark title bar (Windows 10 20H1 and later; older systems refuse
// it, and the frame stays light).
constexpr DWORD kUseImmersiveDarkMode = 20;

void follow_system_theme(HWND window) {
  const BOOL dark = system_uses_dark_apps() ? TRUE : FALSE;
  DwmSetWindowAttribute(window, kUseImmersiveDarkMode, &dark, sizeof dark);
}

bool is_theme_change(LPARAM lparam) {
  const auto* area = reinterpret_cast<const wchar_t*>(lparam);
  return area && std::wstring_view(area) == L"ImmersiveColorSet";
}

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  WindowData* data = data_of(window);
  if (data && data->on_message) {
    LRESULT result = 0;
    if (data->on_message(window, message, wparam, lparam, result)) return result;
  }
  if (data && data->tray && data->tray->handle_message(message, wparam, lparam)) return 0;
  switch (message) {
    case WM_CLOSE:
      // Closing hides; the tray brings the window back or quits. Without the tray's icon the
      // window could not come back: it is minimised instead.
      ShowWindow(window, data && data->tray && data->tray->icon_hidden() ? SW_MINIMIZE : SW_HIDE);
      return 0;
    case WM_GETMINMAXINFO: {
      auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
      const SIZE min = outer_size(window_dpi(window), kMainWindowMinSize,
                                  static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)));
      limits->ptMinTrackSize = {min.cx, min.cy};
      return 0;
    }
    case WM_DPICHANGED: {
      // Per-monitor aware: the system scales nothing itself; its suggestion keeps the window's
      // logical size on the new monitor.
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(window, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SIZE:
      if (data && data->page) data->page->resize();
      return 0;
    case WM_SETTINGCHANGE:
      if (is_theme_change(lparam)) follow_system_theme(window);
      break;
    case kRunOnUiThreadMessage: {
      std::deque<std::function<void()>> tasks;
      if (data) {
        std::lock_guard lock(data->mutex);
        tasks.swap(data->ui_tasks);
      }
      for (auto& task : tasks) task();
      return 0;
    }
    case WM_NCDESTROY:
      delete data;
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      break;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

bool system_uses_dark_apps() { return system_prefers_dark(); }

HICON load_app_icon(int size) {
  return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kIconGroupId),
                                       IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
}

Result<HWND> create_main_window(
    HINSTANCE instance, std::function<bool(HWND, UINT, WPARAM, LPARAM, LRESULT&)> on_message) {
  const UINT dpi = window_dpi(nullptr);
  int icon_size = GetSystemMetricsForDpi(SM_CXICON, dpi);
  if (icon_size <= 0) icon_size = 32;
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = window_proc;
  window_class.hInstance = instance;
  window_class.hIcon = load_app_icon(icon_size);
  window_class.hIconSm = load_app_icon(GetSystemMetricsForDpi(SM_CXSMICON, dpi));
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  window_class.lpszClassName = kWindowClass;
  if (!window_class.hIcon) return Error{"缺少默认窗口图标"};
  if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return win::last_os_error();
  }

  auto data = std::make_unique<WindowData>();
  data->on_message = std::move(on_message);
  const SIZE size = outer_size(dpi, kMainWindowSize, kStyle);
  HWND window =
      CreateWindowExW(0, kWindowClass, win::wide(kMainWindowTitle).c_str(), kStyle, CW_USEDEFAULT,
                      CW_USEDEFAULT, size.cx, size.cy, nullptr, nullptr, instance, data.get());
  if (!window) return win::last_os_error();
  data.release();  // owned by the window from now on (freed on WM_NCDESTROY)
  place_centred(window);
  follow_system_theme(window);
  return window;
}

void show_main_window(HWND window) {
  if (!window) return;
  ShowWindow(window, IsIconic(window) ? SW_RESTORE : SW_SHOW);
  SetForegroundWindow(window);
  SetFocus(window);
}

bool run_on_ui_thread(HWND window, std::function<void()> task) {
  WindowData* data = data_of(window);
  if (!data) return false;
  {
    std::lock_guard lock(data->mutex);
    data->ui_tasks.push_back(std::move(task));
  }
  return PostMessageW(window, kRunOnUiThreadMessage, 0, 0) != 0;
}

Tray* window_tray(HWND window) {
  WindowData* data = data_of(window);
  return data ? data->tray : nullptr;
}

void set_window_tray(HWND window, Tray* tray) {
  if (WindowData* data = data_of(window)) data->tray = tray;
}

Page* window_page(HWND window) {
  WindowData* data = data_of(window);
  return data ? data->page : nullptr;
}

void set_window_page(HWND window, Page* page) {
  if (WindowData* data = data_of(window)) data->page = page;
}

}  // namespace nimbrel
