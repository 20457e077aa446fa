#pragma once
// The Windows desktop shell's pieces, shared by its Win32-side files only.

#include <windows.h>

#include <functional>
#include <string>

#include "common/result.h"
#include "shell/app.h"
#include "shell/command_queue.h"

namespace nimbrel {

inline constexpr char kMainWindowTitle[] = "Nimbrel加速 Nimbrel";
inline constexpr char kProductName[] = "Nimbrel加速";
/// Icon group of the executable, also the default window icon.
inline constexpr WORD kIconGroupId = 32512;
/// The page's origin: the webview's non-HTTPS custom host, served from the embedded assets.
inline constexpr wchar_t kPageOrigin[] = L"http://nimbrel.localhost";

/// Messages the shell posts to the main window.
inline constexpr UINT kTrayCallbackMessage = WM_APP + 1;
inline constexpr UINT kRunOnUiThreadMessage = WM_APP + 2;

/// The main window: 400 x 528 logical pixels inside, at least 360 x 480, centred, hidden instead
/// of closed. `on_message` sees every message first and returns true for those it handled.
Result<HWND> create_main_window(HINSTANCE instance, std::function<bool(HWND, UINT, WPARAM, LPARAM, LRESULT&)> on_message);

/// Shows, restores and focuses the main window.
void show_main_window(HWND window);

/// Runs `task` on the UI thread (the main window's thread) soon; safe from any thread.
void run_on_ui_thread(HWND window, std::function<void()> task);

/// The default window icon at `size` pixels (the system's icon size, 32 when it reports none).
HICON load_app_icon(int size);

/// The tray icon "main-tray" with its three-item menu; its status handle goes into `tray_menu`.
/// `quit` runs on the UI thread when "退出" is chosen.
Status create_tray(App& app, HWND window, std::function<void()> quit);

/// Feeds the tray's callback messages to the tray; true when the message was the tray's.
bool handle_tray_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

/// Removes the tray icon (at exit).
void remove_tray(HWND window);

/// The page inside the main window. Built on WebView2 where its SDK is given; otherwise fails with
/// a text saying so. Commands posted by the page run on `queue`.
Status attach_page(HWND window, App& app, CommandQueue& queue);

/// Keeps the page filling the window's client area.
void resize_page(HWND window);

}  // namespace nimbrel
