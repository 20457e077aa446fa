#include "shell/instance_guard_win.h"

#include <windows.h>

#include "common/win32.h"

namespace nimbrel {

bool claim_single_instance(const std::string& mutex_name, const std::string& window_title) {
  // No "Local\\" or "Global\\" prefix: the session namespace, one copy per logon session.
  HANDLE mutex = CreateMutexW(nullptr, TRUE, win::wide(mutex_name).c_str());
  if (GetLastError() != ERROR_ALREADY_EXISTS) {
    return true;  // the handle is deliberately never closed
  }
  if (mutex) CloseHandle(mutex);
  // No window class: any top-level window with exactly this title.
  if (HWND window = FindWindowW(nullptr, win::wide(window_title).c_str())) {
    ShowWindow(window, SW_RESTORE);
    SetForegroundWindow(window);
  }
  return false;
}

}  // namespace nimbrel
