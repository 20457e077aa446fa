// Start-up and shut-down steps of nimbrel.exe that are not the window or the tray.

#include <objbase.h>

#include <cstdlib>
#include <string>

#include "app/program_end.h"
#include "common/win32.h"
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

bool end_message_loop(HWND window) {
  return run_on_ui_thread(window, [] { PostQuitMessage(0); });
}

bool stop_on_session_end(ProgramEnd& end, UINT message, WPARAM wparam) {
  if (message != WM_ENDSESSION || !wparam) return false;
  // Windows ends the process once this message is answered.
  end.stop_for_session_end();
  return true;
}

}  // namespace nimbrel
