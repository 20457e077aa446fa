// nimbrel.exe: the desktop program on Windows. Start-up order: single-instance guard, proxy
// variables removed, shell assembled, message loop; the window and then the tray are created
// before the loop runs. Nothing here starts or stops a core or touches the system proxy.

#include <memory>
#include <string>

#include "app/client_settings.h"
#include "app/platform_services.h"
#include "app/program_end.h"
#include "app/tray_actions.h"
#include "app/tray_menu.h"
#include "common/win32.h"
#include "shell/instance_guard_win.h"
#include "shell/shell_win.h"

namespace nimbrel {
namespace {

int fatal(const std::string& text) {
  MessageBoxW(nullptr, win::wide(text).c_str(), win::wide(kProductName).c_str(),
              MB_ICONERROR | MB_OK);
  return 1;
}

int run(HINSTANCE instance) {
  // 1. Single instance: a later copy brings the first one's window forward and ends.
  if (!claim_single_instance(kSingleInstanceMutex, kMainWindowTitle)) return 0;

  // 2. Proxy variables, from the process environment and from the C runtime's copy of it.
  if (auto removed = remove_proxy_variables(); !removed) return fatal(removed.error());

  // 3. Shell assembly.
  if (auto prepared = prepare_ui_thread(); !prepared) return fatal(prepared.error());
  App app{make_platform_services()};
  CommandQueue queue;  // after app: joined before app goes away
  const auto watch = start_program(app, queue);
  HWND main_window = nullptr;
  std::unique_ptr<Page> page;
  std::unique_ptr<Tray> tray;
  ProgramEnd end(app, queue,
                 {.end_loop = [&main_window] { return end_message_loop(main_window); },
                  .release =
                      [&tray] {
                        if (tray) tray->remove_icon();
                      }});
  auto window = create_main_window(
      instance, [&end](HWND, UINT message, WPARAM wparam, LPARAM, LRESULT& result) {
        result = 0;
        return stop_on_session_end(end, message, wparam);
      });
  if (!window) return fatal(window.error());
  main_window = *window;
  // A runtime that refuses the page later ends the program the same way, after the clean-up.
  const auto page_failed = [](const std::string& text) {
    fatal(text);
    PostQuitMessage(1);
  };
  auto attached = Page::attach(*window, app, queue, page_failed);
  if (!attached) return fatal(attached.error());
  page = std::move(*attached);
  // Without a notification area the icon comes when the shell starts; the window works anyway.
  auto created_tray = Tray::create(app, *window, [&end] { end.quit(); });
  if (!created_tray) return fatal(created_tray.error());
  tray = std::move(*created_tray);
  tray->set_proxy_mode(proxy_mode(app));
  tray->set_icon_shown(tray_icon_enabled(app));
  tray->on_choose_mode(
      [&app, &queue](RoutingMode mode) { choose_proxy_mode_from_tray(app, queue, mode); });
  tray->on_toggle_connection([&app, &queue] { toggle_connection_from_tray(app, queue); });
  tray->on_choose_node(
      [&app, &queue](const NodeInfo& node) { choose_node_from_tray(app, queue, node); });
  refresh_tray_menu(app);
  ShowWindow(*window, SW_SHOWNORMAL);
  SetForegroundWindow(*window);

  // 4. The message loop, until "退出".
  MSG message{};
  BOOL got = FALSE;
  while ((got = GetMessageW(&message, nullptr, 0, 0)) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  page.reset();
  tray.reset();
  // The connection is already stopped; a command still running (a download waiting for its time
  // limit) is not waited for.
  return end.leave(got == 0 ? static_cast<int>(message.wParam) : 0);
}

}  // namespace
}  // namespace nimbrel

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) { return nimbrel::run(instance); }
