// The main window against the real window manager (under wine: its null display driver, one
// 1024 x 768 screen at 96 dpi).

#include <gtest/gtest.h>
#include <windows.h>

#include <thread>
#include <vector>

#include "common/win32.h"
#include "shell/shell_win.h"
#include "shell/win_test_messages.h"

namespace nimbrel {
namespace {

int scaled(int logical, HWND window) {
  return MulDiv(logical, static_cast<int>(GetDpiForWindow(window)), USER_DEFAULT_SCREEN_DPI);
}

SIZE client_size(HWND window) {
  RECT client{};
  GetClientRect(window, &client);
  return {client.right - client.left, client.bottom - client.top};
}

class MainWindow : public testing::Test {
 protected:
  void SetUp() override {
    auto created = create_main_window(GetModuleHandleW(nullptr),
                                      [](HWND, UINT, WPARAM, LPARAM, LRESULT&) { return false; });
    ASSERT_TRUE(created) << created.error();
    window_ = *created;
  }
  void TearDown() override {
    if (window_) DestroyWindow(window_);
  }
  HWND window_ = nullptr;
};

TEST_F(MainWindow, TitleSizeAndResizingFollowTheMonitorDpi) {
  wchar_t title[64] = {};
  const int length = GetWindowTextW(window_, title, 64);
  EXPECT_EQ(win::narrow({title, static_cast<size_t>(length)}), "Nimbrel加速 Nimbrel");
  EXPECT_FALSE(IsWindowVisible(window_)) << "shown only once the tray exists";

  const SIZE client = client_size(window_);
  EXPECT_EQ(client.cx, scaled(400, window_));
  EXPECT_EQ(client.cy, scaled(528, window_));

  const LONG_PTR style = GetWindowLongPtrW(window_, GWL_STYLE);
  EXPECT_TRUE(style & WS_THICKFRAME) << "resizable";
  EXPECT_TRUE(style & WS_MAXIMIZEBOX);

  // The window manager keeps a window at least at its minimum track size, whatever is asked.
  SetWindowPos(window_, nullptr, 0, 0, 100, 100, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  const SIZE least = client_size(window_);
  EXPECT_EQ(least.cx, scaled(360, window_));
  EXPECT_EQ(least.cy, scaled(480, window_));
  MINMAXINFO limits{};
  SendMessageW(window_, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
  RECT outer{};
  GetWindowRect(window_, &outer);
  EXPECT_EQ(limits.ptMinTrackSize.x, outer.right - outer.left);
  EXPECT_EQ(limits.ptMinTrackSize.y, outer.bottom - outer.top);

  // Larger sizes are the user's to choose.
  SetWindowPos(window_, nullptr, 0, 0, 900, 700, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  GetWindowRect(window_, &outer);
  EXPECT_EQ(outer.right - outer.left, 900);
  EXPECT_EQ(outer.bottom - outer.top, 700);
}

TEST_F(MainWindow, StartsCentredOnTheWorkArea) {
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTONULL), &monitor));
  RECT work{};
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
  if (monitor.dwFlags & MONITORINFOF_PRIMARY) {
    EXPECT_TRUE(EqualRect(&work, &monitor.rcWork)) << "the primary monitor's work area";
  }
  RECT outer{};
  GetWindowRect(window_, &outer);
  const RECT& area = monitor.rcWork;
  // Equal margins, give or take the odd pixel of an odd difference.
  EXPECT_LE(std::abs((outer.left - area.left) - (area.right - outer.right)), 1);
  EXPECT_LE(std::abs((outer.top - area.top) - (area.bottom - outer.bottom)), 1);
  EXPECT_GE(outer.left, area.left);
  EXPECT_GE(outer.top, area.top);
}

TEST_F(MainWindow, ClosingHidesAndShowBringsItBack) {
  const struct {
    const char* how;
    UINT message;
    WPARAM wparam;
  } closes[] = {{"WM_CLOSE", WM_CLOSE, 0}, {"the X (SC_CLOSE)", WM_SYSCOMMAND, SC_CLOSE}};
  for (const auto& close : closes) {
    SCOPED_TRACE(close.how);
    show_main_window(window_);
    ASSERT_TRUE(IsWindowVisible(window_));
    SendMessageW(window_, close.message, close.wparam, 0);
    EXPECT_TRUE(IsWindow(window_)) << "not destroyed";
    EXPECT_FALSE(IsWindowVisible(window_));
    show_main_window(window_);
    EXPECT_TRUE(IsWindowVisible(window_));
  }

  ShowWindow(window_, SW_MINIMIZE);
  ASSERT_TRUE(IsIconic(window_));
  show_main_window(window_);
  EXPECT_FALSE(IsIconic(window_)) << "restored";
  EXPECT_TRUE(IsWindowVisible(window_));
  const SIZE client = client_size(window_);
  EXPECT_EQ(client.cx, scaled(400, window_));
}

TEST_F(MainWindow, TakesTheSuggestedRectangleWhenTheDpiChanges) {
  RECT suggested{40, 30, 40 + 600, 30 + 690};  // within the screen: larger is cut to it
  SendMessageW(window_, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
  RECT outer{};
  GetWindowRect(window_, &outer);
  EXPECT_TRUE(EqualRect(&outer, &suggested))
      << outer.left << "," << outer.top << " " << outer.right << "," << outer.bottom;
}

TEST_F(MainWindow, TasksFromOtherThreadsRunOnTheUiThreadInOrder) {
  const DWORD ui_thread = GetCurrentThreadId();
  std::vector<std::pair<int, DWORD>> ran;
  std::thread worker([&] {
    for (int i = 0; i < 3; ++i) {
      run_on_ui_thread(window_, [&ran, i] { ran.emplace_back(i, GetCurrentThreadId()); });
    }
  });
  worker.join();
  EXPECT_TRUE(ran.empty()) << "queued, not run on the caller's thread";
  pump_messages();
  ASSERT_EQ(ran.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(ran[i].first, i);
    EXPECT_EQ(ran[i].second, ui_thread);
  }
}

// The frame's colour follows the user's app mode. Wine's DWM ignores the dark-frame attribute,
// so only the reading of the preference is checked here.
TEST(SystemTheme, DarkOnlyWhenAppsAreSetNotToUseTheLightTheme) {
  const wchar_t* key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
  const wchar_t* name = L"AppsUseLightTheme";
  DWORD saved = 0;
  DWORD size = sizeof saved;
  const bool had = RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_DWORD, nullptr, &saved,
                                &size) == ERROR_SUCCESS;
  HKEY personalize = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                            &personalize, nullptr),
            ERROR_SUCCESS);
  const auto set = [&](DWORD value) {
    RegSetValueExW(personalize, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                   sizeof value);
  };

  RegDeleteValueW(personalize, name);
  EXPECT_FALSE(system_uses_dark_apps()) << "no preference: light";
  set(1);
  EXPECT_FALSE(system_uses_dark_apps());
  set(0);
  EXPECT_TRUE(system_uses_dark_apps());
  const wchar_t text[] = L"0";
  RegSetValueExW(personalize, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text);
  EXPECT_FALSE(system_uses_dark_apps()) << "a value of another type is no preference";

  if (had) {
    set(saved);
  } else {
    RegDeleteValueW(personalize, name);
  }
  RegCloseKey(personalize);
}

}  // namespace
}  // namespace nimbrel
