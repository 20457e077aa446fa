// Start-up and shut-down steps of nimbrel.exe that are not the window or the tray.

#include <objbase.h>

#include <cstdlib>
#include <string>

#include "common/win32.h"
#include "engine/connection.h"
#include "shell/shell_win.h"
#include "shell/startup.h"

namespace nimbrel {

Status remove_proxy_variables() {
  for (const char* name : kProxyVariables) {
    // Names differ only in case here, which Windows treats as one variable.
    if (!SetEnvironmentVariableW(win::wide(name).c_str(), nullptr) &&
        GetLastError() != ERROR_ENVVAR_NOT_FOUND) {
      return Error{std::string("无法移除环境变量 ") + name + ": " + win::last_os_error().text};
    }
    // The C runtime keeps a copy of its own, read by getenv; an empty value removes the entry.
    if (_putenv_s(name, "") != 0) {
      return Error{std::string("无法移除环境变量 ") + name};
    }
  }
  return {};
}

Status prepare_ui_thread() {
  const HRESULT result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // S_FALSE: already in a single-threaded apartment, which is what the page needs.
  if (FAILED(result)) return Error{win::os_error_text(static_cast<unsigned long>(result))};
  return {};
}

std::function<void()> quit_action(App& app, HWND window, std::function<void()> end_at_once) {
  if (!end_at_once) {
    end_at_once = [window] {
      remove_tray(window);
      ExitProcess(0);
    };
  }
  return [&app, window, end_at_once = std::move(end_at_once)] {
    stop_connection(app.engine());
    // A quit that cannot reach the loop must still end the program, not leave it half stopped.
    if (!run_on_ui_thread(window, [] { PostQuitMessage(0); })) end_at_once();
  };
}

bool stop_on_session_end(App& app, UINT message, WPARAM wparam) {
  if (message != WM_ENDSESSION || !wparam) return false;
  // Windows ends the process once this message is answered; a user logging off while connected
  // would otherwise find the system proxy pointing at a core that no longer runs.
  stop_connection(app.engine());
  return true;
}

}  // namespace nimbrel
