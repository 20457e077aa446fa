// The tray. The notification area is the shell's, so most cases talk to a stand-in that records
// what Shell_NotifyIconW would have been given; one case uses the system's own.

#include <windows.h>
// After windows.h:
#include <gtest/gtest.h>
#include <shellapi.h>

#include <string>
#include <thread>
#include <vector>

#include "app/tray_menu.h"
#include "app/tray_status.h"
#include "common/win32.h"
#include "shell/shell_win.h"
#include "shell/win_test_messages.h"
#include "support/fake_app_services.h"
#include "support/test_nodes.h"

namespace nimbrel {
namespace {

std::string menu_text(HMENU menu, UINT id) {
  wchar_t text[128] = {};
  const int length = GetMenuStringW(menu, id, text, 128, MF_BYCOMMAND);
  return win::narrow({text, static_cast<size_t>(length > 0 ? length : 0)});
}

std::string repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

TEST(TrayIconData, IdentifiesTheIconAndAsksForVersion4AndTheStandardTooltip) {
  HWND window = reinterpret_cast<HWND>(0x1234);
  HICON icon = reinterpret_cast<HICON>(0x5678);
  const NOTIFYICONDATAW data = tray_icon_data(window, icon, "Nimbrel加速");
  EXPECT_EQ(data.cbSize, sizeof(NOTIFYICONDATAW));
  EXPECT_EQ(data.hWnd, window);
  EXPECT_EQ(data.uID, kTrayIconId);
  EXPECT_EQ(data.hIcon, icon);
  EXPECT_EQ(data.uCallbackMessage, kTrayCallbackMessage);
  EXPECT_EQ(data.uFlags, static_cast<UINT>(NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP));
  EXPECT_EQ(data.uVersion, static_cast<UINT>(NOTIFYICON_VERSION_4));
  EXPECT_EQ(std::wstring(data.szTip), L"Nimbrel加速");
}

TEST(TrayIconData, LongTooltipsAreCutToTheFieldWithoutSplittingASurrogatePair) {
  const std::string smile = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units
  const std::wstring smile_units = L"\xD83D\xDE00";
  const struct {
    const char* what;
    std::string text;
    std::wstring tip;
  } cases[] = {
      {"127 units fit", std::string(127, 'a'), std::wstring(127, L'a')},
      {"the 128th unit goes", std::string(128, 'a'), std::wstring(127, L'a')},
      {"a pair ending at unit 127 stays", std::string(125, 'a') + smile + "b",
       std::wstring(125, L'a') + smile_units},
      {"a pair across the end goes whole", std::string(126, 'a') + smile + "b",
       std::wstring(126, L'a')},
      {"Chinese characters are one unit each", repeat("加", 130), std::wstring(127, L'加')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(std::wstring(tray_icon_data(nullptr, nullptr, c.text).szTip), c.tip);
  }

  // The tooltip the status line gives, with a long node name full of flags (pairs).
  const std::string name = repeat("\xF0\x9F\x87\xAD\xF0\x9F\x87\xB0", 40);  // 🇭🇰
  const std::string tooltip = "Nimbrel加速 · " + tray_status_text(true, name, 12.5, 3.0);
  const std::wstring tip = tray_icon_data(nullptr, nullptr, tooltip).szTip;
  ASSERT_LE(tip.size(), 127u);
  EXPECT_GE(tip.size(), 126u);
  EXPECT_EQ(tip, win::wide(tooltip).substr(0, tip.size()));
  EXPECT_FALSE(IS_HIGH_SURROGATE(tip.back()));
  EXPECT_EQ(win::narrow(tip).find("\xEF\xBF\xBD"), std::string::npos) << "no U+FFFD";
}

TEST(TrayMenu, ShowStatusConnectNodesModesAndQuitInThisOrder) {
  HMENU menu = create_tray_menu();
  ASSERT_NE(menu, nullptr) << win::last_os_error().text;
  ASSERT_EQ(GetMenuItemCount(menu), 6);
  const struct {
    int position;
    UINT id;
    const char* text;
    bool enabled;
  } items[] = {{0, kTrayShow, "显示主界面", true},
               {1, kTrayStatus, "未连接", false},
               {2, kTrayConnect, "连接", false},
               {5, kTrayQuit, "退出", true}};
  for (const auto& item : items) {
    SCOPED_TRACE(item.text);
    EXPECT_EQ(GetMenuItemID(menu, item.position), item.id);
    EXPECT_EQ(menu_text(menu, item.id), item.text);
    const UINT state = GetMenuState(menu, item.id, MF_BYCOMMAND);
    EXPECT_EQ((state & MF_GRAYED) == 0, item.enabled);
  }
  EXPECT_EQ(GetMenuDefaultItem(menu, FALSE, 0), kTrayShow) << "the double-click's action";
  ASSERT_EQ(tray_node_menu(menu), GetSubMenu(menu, 3));
  EXPECT_EQ(GetMenuItemCount(tray_node_menu(menu)), 0);
  EXPECT_TRUE(GetMenuState(menu, 3, MF_BYPOSITION) & MF_GRAYED) << "no nodes yet";
  HMENU modes = tray_mode_menu(menu);
  ASSERT_EQ(modes, GetSubMenu(menu, 4));
  ASSERT_EQ(GetMenuItemCount(modes), 2);
  EXPECT_EQ(menu_text(modes, kTrayModeSmart), "智能分流");
  EXPECT_EQ(menu_text(modes, kTrayModeGlobal), "全局");
  EXPECT_TRUE(GetMenuState(modes, kTrayModeSmart, MF_BYCOMMAND) & MF_CHECKED);
  EXPECT_FALSE(GetMenuState(modes, kTrayModeGlobal, MF_BYCOMMAND) & MF_CHECKED);
  DestroyMenu(menu);
}

/// What the tray handed to the notification area.
struct NotifyCall {
  DWORD message;
  NOTIFYICONDATAW data;
  std::wstring tip() const { return data.szTip; }
};

/// Stands in for the shell's notification area; refuses what `accept` says no to.
struct FakeNotificationArea {
  std::vector<NotifyCall> calls;
  bool accept_add = true;
  bool accept_version = true;

  NotifyIcon notify() {
    return [this](DWORD message, NOTIFYICONDATAW& data) {
      calls.push_back({message, data});
      if (message == NIM_ADD) return accept_add;
      if (message == NIM_SETVERSION) return accept_version;
      return accept_add;
    };
  }
  std::vector<DWORD> messages() const {
    std::vector<DWORD> out;
    for (const auto& call : calls) out.push_back(call.message);
    return out;
  }
};

class Tray : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = create_main_window(
        GetModuleHandleW(nullptr),
        [this](HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result) {
          return observe(hwnd, message, wparam, lparam, result);
        });
    ASSERT_TRUE(created) << created.error();
    window_ = *created;
  }
  void TearDown() override {
    tray_.reset();
    if (window_) DestroyWindow(window_);
  }
  void create() {
    auto tray = nimbrel::Tray::create(
        app_, window_, [this] { ++quits_; }, area_.notify());
    ASSERT_TRUE(tray) << tray.error();
    tray_ = std::move(*tray);
  }
  LRESULT tray_event(UINT event, POINT at = {300, 700}) {
    return SendMessageW(window_, kTrayCallbackMessage, MAKEWPARAM(at.x, at.y),
                        MAKELPARAM(event, kTrayIconId));
  }

  // While a popup menu runs its own loop: records the menu, then picks with the keyboard or
  // closes it, so that no test waits on a user.
  bool observe(HWND, UINT message, WPARAM wparam, LPARAM, LRESULT&) {
    if (message == WM_INITMENUPOPUP) opened_menus_.push_back(reinterpret_cast<HMENU>(wparam));
    if (message == WM_ENTERIDLE && wparam == MSGF_MENU) {
      if (!keys_.empty()) {
        for (WPARAM key : keys_) PostMessageW(window_, WM_KEYDOWN, key, 0);
        keys_.clear();
      } else {
        EndMenu();
      }
    }
    return false;
  }

  testing::FakeAppServices services_;
  App app_{services_.services()};
  HWND window_ = nullptr;
  FakeNotificationArea area_;            // before the tray: it outlives the tray's last NIM_DELETE
  std::unique_ptr<nimbrel::Tray> tray_;  // the class, not this fixture
  int quits_ = 0;
  std::vector<HMENU> opened_menus_;
  std::vector<WPARAM> keys_;
};

TEST_F(Tray, AddsTheIconWithTheProductNameAndVersion4) {
  create();
  ASSERT_EQ(area_.messages(), (std::vector<DWORD>{NIM_ADD, NIM_SETVERSION}));
  const NOTIFYICONDATAW& added = area_.calls[0].data;
  EXPECT_EQ(added.hWnd, window_);
  EXPECT_EQ(added.uID, kTrayIconId);
  EXPECT_NE(added.hIcon, nullptr);
  EXPECT_EQ(added.uCallbackMessage, kTrayCallbackMessage);
  EXPECT_EQ(area_.calls[0].tip(), L"Nimbrel加速");
  EXPECT_EQ(area_.calls[1].data.uVersion, static_cast<UINT>(NOTIFYICON_VERSION_4));

  EXPECT_FALSE(nimbrel::Tray::create(
      app_, window_, [] {}, area_.notify()))
      << "one tray per window";

  tray_.reset();
  ASSERT_EQ(area_.messages().back(), static_cast<DWORD>(NIM_DELETE));
  EXPECT_EQ(area_.calls.back().data.uID, kTrayIconId);
}

TEST_F(Tray, DoubleClickWithAnyButtonShowsTheWindowAndASingleClickOnlyOpensTheMenu) {
  create();
  const struct {
    const char* what;
    UINT event;
    bool shows;
    bool opens_menu;
  } events[] = {{"left double click", WM_LBUTTONDBLCLK, true, false},
                {"right double click", WM_RBUTTONDBLCLK, true, false},
                {"middle double click", WM_MBUTTONDBLCLK, true, false},
                {"Enter on the focused icon", NIN_KEYSELECT, true, false},
                {"left button down", WM_LBUTTONDOWN, false, false},
                {"left button up", WM_LBUTTONUP, false, true},
                {"right button up", WM_CONTEXTMENU, false, true},
                {"single click", NIN_SELECT, false, false},
                {"middle button up", WM_MBUTTONUP, false, false},
                {"hover", WM_MOUSEMOVE, false, false}};
  for (const auto& e : events) {
    SCOPED_TRACE(e.what);
    ShowWindow(window_, SW_HIDE);
    opened_menus_.clear();
    tray_event(e.event);
    pump_messages();
    EXPECT_EQ(IsWindowVisible(window_) != FALSE, e.shows);
    EXPECT_EQ(opened_menus_.size(), e.opens_menu ? 1u : 0u);
  }

  ShowWindow(window_, SW_MINIMIZE);
  tray_event(WM_RBUTTONDBLCLK);
  EXPECT_FALSE(IsIconic(window_)) << "restored";
}

TEST_F(Tray, MenuCommandsShowTheWindowAndQuit) {
  create();
  ShowWindow(window_, SW_HIDE);
  SendMessageW(window_, WM_COMMAND, MAKEWPARAM(kTrayStatus, 0), 0);
  EXPECT_FALSE(IsWindowVisible(window_));
  EXPECT_EQ(quits_, 0);
  SendMessageW(window_, WM_COMMAND, MAKEWPARAM(kTrayShow, 0), 0);
  EXPECT_TRUE(IsWindowVisible(window_));
  EXPECT_EQ(quits_, 0);
  // The same id from a control is not the menu's.
  SendMessageW(window_, WM_COMMAND, MAKEWPARAM(kTrayQuit, BN_CLICKED),
               reinterpret_cast<LPARAM>(window_));
  EXPECT_EQ(quits_, 0);
  SendMessageW(window_, WM_COMMAND, MAKEWPARAM(kTrayQuit, 0), 0);
  EXPECT_EQ(quits_, 1);
}

TEST_F(Tray, RightClickOpensTheMenuAndTheChosenItemRuns) {
  create();
  ShowWindow(window_, SW_HIDE);
  tray_event(WM_CONTEXTMENU);
  ASSERT_EQ(opened_menus_.size(), 1u);
  HMENU menu = opened_menus_[0];
  EXPECT_EQ(GetMenuItemCount(menu), 6);
  EXPECT_EQ(menu_text(menu, kTrayQuit), "退出");
  EXPECT_FALSE(IsWindowVisible(window_)) << "closed without a choice";
  pump_messages();
  EXPECT_EQ(quits_, 0);

  // Down and Enter pick the first item, as a user would; its WM_COMMAND arrives posted.
  keys_ = {VK_DOWN, VK_RETURN};
  tray_event(WM_CONTEXTMENU);
  pump_messages();
  EXPECT_EQ(opened_menus_.size(), 2u);
  EXPECT_TRUE(IsWindowVisible(window_)) << "显示主界面";

  // Up from nothing selected wraps to the last item, 退出.
  keys_ = {VK_UP, VK_RETURN};
  tray_event(WM_CONTEXTMENU);
  pump_messages();
  EXPECT_EQ(quits_, 1);
}

TEST_F(Tray, WithoutVersion4EitherButtonReleaseOpensTheMenu) {
  area_.accept_version = false;
  create();
  tray_event(WM_CONTEXTMENU);
  EXPECT_TRUE(opened_menus_.empty()) << "not sent by such a shell";
  tray_event(WM_RBUTTONUP);
  EXPECT_EQ(opened_menus_.size(), 1u);
  tray_event(WM_LBUTTONUP);
  EXPECT_EQ(opened_menus_.size(), 2u);
  tray_event(WM_LBUTTONDBLCLK);
  EXPECT_TRUE(IsWindowVisible(window_));
}

TEST_F(Tray, StatusUpdatesFromAnotherThreadReachMenuAndTooltipInOrder) {
  create();
  HMENU menu = nullptr;
  tray_event(WM_CONTEXTMENU);
  ASSERT_EQ(opened_menus_.size(), 1u);
  menu = opened_menus_[0];
  area_.calls.clear();

  std::thread monitor([this] {
    update_tray_status(app_, true, "香港-01", 1234.5, 67.84);
    update_tray_status(app_, true, "日本-01", 0.0, 2.0);
  });
  monitor.join();
  EXPECT_EQ(menu_text(menu, kTrayStatus), "未连接") << "menus change on the UI thread only";
  pump_messages();
  EXPECT_EQ(menu_text(menu, kTrayStatus), "已连接 · 日本-01 · ↓0.0 ↑2.0 KB/s");
  EXPECT_EQ(GetMenuState(menu, kTrayStatus, MF_BYCOMMAND) & MF_GRAYED,
            static_cast<UINT>(MF_GRAYED));
  ASSERT_EQ(area_.messages(), (std::vector<DWORD>{NIM_MODIFY, NIM_MODIFY}));
  EXPECT_EQ(win::narrow(area_.calls[0].tip()),
            "Nimbrel加速 · 已连接 · 香港-01 · ↓1234.5 ↑67.8 KB/s");
  EXPECT_EQ(win::narrow(area_.calls[1].tip()), "Nimbrel加速 · 已连接 · 日本-01 · ↓0.0 ↑2.0 KB/s");
  EXPECT_TRUE(area_.calls[1].data.uFlags & NIF_SHOWTIP);

  update_tray_status(app_, false, "", 0, 0);
  pump_messages();
  EXPECT_EQ(menu_text(menu, kTrayStatus), "未连接");
  EXPECT_EQ(win::narrow(area_.calls.back().tip()), "Nimbrel加速 · 未连接");

  // A name with "&" shows the character in the menu, not an underlined next letter ("&&" is a
  // menu's literal ampersand); the tooltip has no such rule and keeps the name as it is.
  update_tray_status(app_, true, "R&D && Co &", 0, 0);
  pump_messages();
  EXPECT_EQ(menu_text(menu, kTrayStatus), "已连接 · R&&D &&&& Co && · ↓0.0 ↑0.0 KB/s");
  EXPECT_EQ(win::narrow(area_.calls.back().tip()),
            "Nimbrel加速 · 已连接 · R&D && Co & · ↓0.0 ↑0.0 KB/s");

  // After removal the handle outlives the tray; its updates fall on nothing.
  tray_.reset();
  area_.calls.clear();
  update_tray_status(app_, true, "香港-01", 1, 1);
  pump_messages();
  EXPECT_TRUE(area_.calls.empty());
}

TEST_F(Tray, ARefusedIconIsAddedWhenTheShellStartsWithTheLatestTooltip) {
  area_.accept_add = false;
  create();  // no notification area yet: not an error
  ASSERT_EQ(area_.messages(), (std::vector<DWORD>{NIM_ADD}));

  update_tray_status(app_, true, "香港-01", 1.0, 2.0);
  pump_messages();
  ASSERT_EQ(area_.messages().back(), static_cast<DWORD>(NIM_ADD)) << "each update tries again";

  area_.accept_add = true;
  area_.calls.clear();
  SendMessageW(window_, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  ASSERT_EQ(area_.messages(), (std::vector<DWORD>{NIM_ADD, NIM_SETVERSION}));
  EXPECT_EQ(win::narrow(area_.calls[0].tip()), "Nimbrel加速 · 已连接 · 香港-01 · ↓1.0 ↑2.0 KB/s");

  // The shell restarting later forgets the icon; it comes back the same way.
  area_.calls.clear();
  SendMessageW(window_, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  EXPECT_EQ(area_.messages(), (std::vector<DWORD>{NIM_ADD, NIM_SETVERSION}));
}

TEST_F(Tray, AChosenModeGoesToItsHandlerAndTheClientsModeIsMarked) {
  create();
  std::vector<RoutingMode> chosen;
  tray_->on_choose_mode([&chosen](RoutingMode mode) { chosen.push_back(mode); });
  SendMessageW(window_, WM_COMMAND, MAKEWPARAM(kTrayModeGlobal, 0), 0);
  SendMessageW(window_, WM_COMMAND, MAKEWPARAM(kTrayModeSmart, 0), 0);
  EXPECT_EQ(chosen, (std::vector<RoutingMode>{RoutingMode::kGlobal, RoutingMode::kSmart}));

  // The client's side marks it, from the command thread.
  std::thread([this] { show_tray_proxy_mode(app_, RoutingMode::kGlobal); }).join();
  pump_messages();
  tray_event(WM_CONTEXTMENU);
  ASSERT_EQ(opened_menus_.size(), 1u);
  const HMENU modes = tray_mode_menu(opened_menus_[0]);
  ASSERT_NE(modes, nullptr);
  EXPECT_TRUE(GetMenuState(modes, kTrayModeGlobal, MF_BYCOMMAND) & MF_CHECKED);
  EXPECT_FALSE(GetMenuState(modes, kTrayModeSmart, MF_BYCOMMAND) & MF_CHECKED);
  EXPECT_EQ(chosen.size(), 2u) << "marking chooses nothing";
}

TEST_F(Tray, AHiddenIconStaysOutAndACloseThenMinimisesTheWindow) {
  create();
  ShowWindow(window_, SW_SHOWNORMAL);
  std::thread([this] { show_tray_icon(app_, false); }).join();
  pump_messages();
  ASSERT_EQ(area_.messages().back(), static_cast<DWORD>(NIM_DELETE));
  EXPECT_TRUE(tray_->icon_hidden());
  area_.calls.clear();
  update_tray_status(app_, true, "香港-01", 1.0, 2.0);
  pump_messages();
  SendMessageW(window_, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  EXPECT_TRUE(area_.calls.empty()) << "neither an update nor the shell's restart brings it back";

  SendMessageW(window_, WM_CLOSE, 0, 0);
  EXPECT_TRUE(IsWindowVisible(window_)) << "still reachable from the taskbar";
  EXPECT_TRUE(IsIconic(window_));

  ShowWindow(window_, SW_RESTORE);
  tray_->set_icon_shown(true);
  ASSERT_FALSE(area_.calls.empty());
  EXPECT_EQ(area_.calls[0].message, static_cast<DWORD>(NIM_ADD));
  EXPECT_EQ(win::narrow(area_.calls[0].tip()), "Nimbrel加速 · 已连接 · 香港-01 · ↓1.0 ↑2.0 KB/s");
  SendMessageW(window_, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindowVisible(window_)) << "with the icon back, a close hides again";
}

TEST_F(Tray, TheMenuStateFillsConnectAndTheNodeListAndTheIconShowsTheConnection) {
  create();
  std::vector<std::string> chosen;
  int toggles = 0;
  tray_->on_choose_node([&chosen](const NodeInfo& node) { chosen.push_back(node.name); });
  tray_->on_toggle_connection([&toggles] { ++toggles; });
  NodeInfo hk = testing::vless_test_node("香港-01", "hk.example", 443, "u", "");
  hk.flag = "🇭🇰";
  NodeInfo jp = testing::vless_test_node("日本 & 01", "jp.example", 443, "u", "");
  jp.flag = "🇯🇵";
  area_.calls.clear();
  std::thread([&] {
    *app_.state.current_node.lock() = hk;
    auto ranking = app_.state.ranking.lock();
    ranking->set_nodes({hk, jp});
    ranking->record("hk.example:443", 20);
    ranking->record("jp.example:443", 30);
  }).join();
  std::thread([this] { refresh_tray_menu(app_); }).join();
  pump_messages();
  HMENU menu = nullptr;
  tray_event(WM_CONTEXTMENU);
  ASSERT_EQ(opened_menus_.size(), 1u);
  menu = opened_menus_[0];
  EXPECT_EQ(menu_text(menu, kTrayConnect), "断开");
  EXPECT_FALSE(GetMenuState(menu, kTrayConnect, MF_BYCOMMAND) & MF_GRAYED);
  HMENU nodes = tray_node_menu(menu);
  ASSERT_EQ(GetMenuItemCount(nodes), 2);
  EXPECT_EQ(menu_text(nodes, kTrayNodeFirst), "🇭🇰 香港-01");
  EXPECT_TRUE(GetMenuState(nodes, kTrayNodeFirst, MF_BYCOMMAND) & MF_CHECKED) << "the current";
  EXPECT_EQ(menu_text(nodes, kTrayNodeFirst + 1), "🇯🇵 日本 && 01");
  // The connected look went to the notification area: another icon than the first.
  ASSERT_FALSE(area_.calls.empty());
  EXPECT_EQ(area_.calls.back().message, static_cast<DWORD>(NIM_MODIFY));
  const HICON connected = area_.calls.back().data.hIcon;
  EXPECT_NE(connected, nullptr);

  SendMessageW(window_, WM_COMMAND, MAKEWPARAM(kTrayNodeFirst, 0), 0);
  SendMessageW(window_, WM_COMMAND, MAKEWPARAM(kTrayNodeFirst + 1, 0), 0);
  SendMessageW(window_, WM_COMMAND, MAKEWPARAM(kTrayConnect, 0), 0);
  EXPECT_EQ(chosen, (std::vector<std::string>{"日本 & 01"})) << "the current one is no choice";
  EXPECT_EQ(toggles, 1);

  app_.state.current_node.lock()->reset();
  std::thread([this] { refresh_tray_menu(app_); }).join();
  pump_messages();
  EXPECT_EQ(menu_text(menu, kTrayConnect), "连接");
  EXPECT_NE(area_.calls.back().data.hIcon, connected) << "back to the plain icon";
}

TEST_F(Tray, TheSystemNotificationAreaHoldsTheIconWhenThereIsOne) {
  auto tray = nimbrel::Tray::create(app_, window_, [this] { ++quits_; });
  ASSERT_TRUE(tray) << tray.error();
  tray_ = std::move(*tray);
  // Wine's null display driver has no notification area (no Shell_TrayWnd): there
  // Shell_NotifyIconW fails and the program runs on without its icon. On Windows the taskbar
  // holds it.
  const bool shell_tray = FindWindowW(L"Shell_TrayWnd", nullptr) != nullptr;
  NOTIFYICONDATAW probe = tray_icon_data(window_, nullptr, "probe");
  probe.uFlags = NIF_TIP | NIF_SHOWTIP;
  EXPECT_EQ(Shell_NotifyIconW(NIM_MODIFY, &probe) != FALSE, shell_tray);

  tray_event(WM_LBUTTONDBLCLK);
  EXPECT_TRUE(IsWindowVisible(window_));
  SendMessageW(window_, WM_COMMAND, MAKEWPARAM(kTrayQuit, 0), 0);
  EXPECT_EQ(quits_, 1);

  tray_.reset();
  EXPECT_FALSE(Shell_NotifyIconW(NIM_MODIFY, &probe)) << "removed";
}

}  // namespace
}  // namespace nimbrel
