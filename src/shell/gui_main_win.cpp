// nimbrel.exe: the desktop program on Windows, the Win32 side of the one desktop start
// (desktop_shell.h). The window, the page and the tray are created before the message loop runs.
// Nothing here starts or stops a core or touches the system proxy.

#include <memory>
#include <string>

#include "common/win32.h"
#include "shell/desktop_shell.h"
#include "shell/instance_guard_win.h"
#include "shell/shell_win.h"

namespace nimbrel {
namespace {

void show_fatal(const std::string& text) {
  MessageBoxW(nullptr, win::wide(text).c_str(), win::wide(kProductName).c_str(),
              MB_ICONERROR | MB_OK);
}

class WinShell : public DesktopShell {
 public:
  explicit WinShell(HINSTANCE instance) : instance_(instance) {}

  // A later copy brings the first one's window forward and ends.
  Result<bool> claim_single_instance() override {
    return ::nimbrel::claim_single_instance(kSingleInstanceMutex, kMainWindowTitle);
  }

  Status prepare_ui_thread() override { return ::nimbrel::prepare_ui_thread(); }

  DesktopEnd program_end() override {
    return {.end_loop = [this] { return end_message_loop(window_); },
            .release =
                [this] {
                  if (tray_) tray_->remove_icon();
                }};
  }

  Status create_window(App&, CommandQueue&, ProgramEnd& end) override {
    NIMBREL_TRY_ASSIGN(
        window_, create_main_window(
                     instance_, [&end](HWND, UINT message, WPARAM wparam, LPARAM, LRESULT& result) {
                       result = 0;
                       return stop_on_session_end(end, message, wparam);
                     }));
    return {};
  }

  Status load_page(App& app, CommandQueue& queue) override {
    // A runtime that refuses the page later ends the program the same way, after the clean-up.
    const auto page_failed = [](const std::string& text) {
      show_fatal(text);
      PostQuitMessage(1);
    };
    NIMBREL_TRY_ASSIGN(page_, Page::attach(window_, app, queue, page_failed));
    return {};
  }

  Status create_tray(App& app, std::function<void()> quit) override {
    NIMBREL_TRY_ASSIGN(tray_, Tray::create(app, window_, std::move(quit)));
    return {};
  }

  void show_window() override {
    ShowWindow(window_, SW_SHOWNORMAL);
    SetForegroundWindow(window_);
  }

  // Until "退出".
  int run_loop(ProgramEnd&, const std::function<bool()>& ready) override {
    if (!ready()) return 1;
    MSG message{};
    BOOL got = FALSE;
    while ((got = GetMessageW(&message, nullptr, 0, 0)) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    return got == 0 ? static_cast<int>(message.wParam) : 0;
  }

  void close() override {
    page_.reset();
    tray_.reset();
  }

  void report_fatal(const std::string& text) override { show_fatal(text); }

 private:
  HINSTANCE instance_;
  HWND window_ = nullptr;
  std::unique_ptr<Page> page_;
  std::unique_ptr<Tray> tray_;
};

}  // namespace
}  // namespace nimbrel

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  nimbrel::WinShell shell(instance);
  return nimbrel::run_desktop(shell);
}
