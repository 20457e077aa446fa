// Start-up and shut-down steps of nimbrel.exe that are not the window or the tray (the proxy
// variables go in the start every program shares, app/proxy_variables.h).

#include <objbase.h>

#include <string>

#include "app/program_end.h"
#include "common/win32.h"
#include "shell/shell_win.h"

namespace nimbrel {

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
