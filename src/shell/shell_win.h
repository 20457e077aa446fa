#pragma once
// The Windows desktop shell's pieces, shared by its Win32-side files only.

#include <windows.h>
// After windows.h:
#include <shellapi.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/app.h"
#include "app/command_queue.h"
#include "common/result.h"
#include "shell/page_assets.h"
#include "shell/shell.h"

namespace nimbrel {

/// Icon group of the executable, also the default window icon.
inline constexpr WORD kIconGroupId = 32512;
/// The page's origin (page_assets.h).
inline constexpr const auto& kPageOrigin = kWebView2PageOrigin;

/// Messages the shell posts to the main window.
inline constexpr UINT kTrayCallbackMessage = WM_APP + 1;
inline constexpr UINT kRunOnUiThreadMessage = WM_APP + 2;

/// Client size of the main window and its least client size, in logical pixels (96 dpi).
inline constexpr SIZE kMainWindowSize{400, 528};
inline constexpr SIZE kMainWindowMinSize{360, 480};

/// The main window: kMainWindowSize inside, scaled to the monitor's DPI, at least
/// kMainWindowMinSize, centred on its monitor's work area, hidden instead of closed; created
/// hidden. `on_message` sees every message first and returns true for those it handled.
Result<HWND> create_main_window(
    HINSTANCE instance, std::function<bool(HWND, UINT, WPARAM, LPARAM, LRESULT&)> on_message);

/// True when the user has chosen the dark mode for apps (the "AppsUseLightTheme" preference set
/// to 0); the main window's frame follows it.
bool system_uses_dark_apps();

/// Runs `task` on the UI thread (the main window's thread) soon, after the tasks posted before
/// it; safe from any thread while the window exists. False when it could not be handed over (no
/// such window, or its message queue refused the notice).
bool run_on_ui_thread(HWND window, std::function<void()> task);

/// The default window icon at `size` pixels (the system's icon size, 32 when it reports none).
HICON load_app_icon(int size);

/// The tray icon's id under the main window.
inline constexpr UINT kTrayIconId = 1;
/// The tray menu's items, chosen as WM_COMMAND to the main window.
enum TrayCommand : UINT { kTrayShow = 0x4E01, kTrayStatus, kTrayQuit };

/// The tray icon's record for Shell_NotifyIconW: the icon, the callback message, version 4, and
/// `tooltip` shown as the standard tooltip, cut to fit szTip but never inside a surrogate pair.
NOTIFYICONDATAW tray_icon_data(HWND window, HICON icon, std::string_view tooltip);

/// The tray's popup menu: "显示主界面" (the default item), the status line "未连接" (disabled)
/// and "退出".
HMENU create_tray_menu();

/// How the tray reaches the notification area: Shell_NotifyIconW, or a test's stand-in.
using NotifyIcon = std::function<bool(DWORD message, NOTIFYICONDATAW& data)>;

/// The tray icon "main-tray" with its three-item menu, on the main window for as long as it
/// lives. The window hands it its messages (the callback message, the menu's commands, the
/// shell's restart); the status monitor reaches it through the handle in `tray_menu`.
class Tray {
 public:
  /// `quit` runs on the UI thread when "退出" is chosen. An icon the notification area refuses
  /// (no shell running yet) is not an error: it is added again when the shell announces itself
  /// ("TaskbarCreated") or at the next status update. One tray per window.
  static Result<std::unique_ptr<Tray>> create(App& app, HWND window, std::function<void()> quit,
                                              NotifyIcon notify = {});
  /// Removes the icon and frees the menu.
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  /// True when the main window's message was the tray's.
  bool handle_message(UINT message, WPARAM wparam, LPARAM lparam);
  /// The menu's status line and the icon's tooltip; UI thread only.
  void set_status_text(const std::string& text);
  void set_tooltip(const std::string& text);
  /// Takes the icon out of the notification area at once, for a process about to end without
  /// its loop.
  void remove_icon();

 private:
  Tray(HWND window, HMENU menu, HICON icon, std::function<void()> quit, NotifyIcon notify);
  void add_icon();
  void open_menu(POINT at);

  HWND window_;
  HMENU menu_;
  HICON icon_;
  std::function<void()> quit_;
  NotifyIcon notify_;
  UINT taskbar_created_;
  std::string tooltip_ = kProductName;
  bool shown_ = false;
  // Version 4 callbacks carry the event in LOWORD(lParam), the anchor point in wParam and send
  // WM_CONTEXTMENU; a shell that refuses version 4 sends the bare mouse messages.
  bool version4_ = false;
};

/// The tray the main window hands its messages to, kept in the window's data; null when there is
/// none or the window is gone. Tray sets and clears it itself. UI thread only.
Tray* window_tray(HWND window);
void set_window_tray(HWND window, Tray* tray);

/// The start of the message shown when WebView2 cannot show the page (no runtime installed); the
/// system's error text follows.
inline constexpr char kPageUnavailablePrefix[] =
    "无法显示界面：请安装 Microsoft Edge WebView2 运行时。";

/// Called on the UI thread when the page turns out not to be possible after all (the runtime
/// refused to create it), with the text for the user.
using PageFailed = std::function<void(const std::string& text)>;

/// What the page keeps: the runtime's objects and what they serve (page_webview2_win.cpp).
struct PageState;

/// The page inside the main window, for as long as this object lives. Built on WebView2 where its
/// SDK is given; otherwise attach fails with a text saying so. Commands posted by the page run on
/// `queue`. Creation finishes later through the message loop; a failure there goes to `failed`.
/// The UI thread must be in a single-threaded apartment (prepare_ui_thread). The window keeps its
/// latest page filling its client area.
class Page {
 public:
  static Result<std::unique_ptr<Page>> attach(HWND window, App& app, CommandQueue& queue,
                                              PageFailed failed);
  /// Closes the page.
  ~Page();
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  /// Keeps the page filling the window's client area.
  void resize();
  /// Closes the page and lets go of the runtime (its browser processes end with it); answers
  /// still on their way go nowhere.
  void close();

 private:
  explicit Page(std::shared_ptr<PageState> state);
  // Shared with nothing: the runtime's handlers and the answers on their way hold it weakly.
  std::shared_ptr<PageState> state_;
};

/// The page the main window keeps filling its client area, kept in the window's data; null when
/// there is none or the window is gone. Page sets and clears it itself. UI thread only.
Page* window_page(HWND window);
void set_window_page(HWND window, Page* page);

/// Makes the calling thread the UI thread: a single-threaded COM apartment, as the page needs.
Status prepare_ui_thread();

/// The Windows way to end the UI thread's message loop: WM_QUIT with 0, posted through the main
/// window after the tasks posted before it. False when the window cannot take it (it is gone).
bool end_message_loop(HWND window);

class ProgramEnd;

/// For the main window's message handler: on WM_ENDSESSION for a session that is really ending,
/// the connection is stopped at once (ProgramEnd::stop_for_session_end), beside any command still
/// running, and done when this returns (true). False for every other message.
bool stop_on_session_end(ProgramEnd& end, UINT message, WPARAM wparam);

}  // namespace nimbrel
