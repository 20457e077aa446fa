#include "shell/instance_guard_win.h"

#include <windows.h>

#include "common/unique_handle.h"
#include "common/win32.h"

namespace nimbrel {

bool claim_single_instance(const std::string& mutex_name, const std::string& window_title) {
  // No "Local\\" or "Global\\" prefix: the session namespace, one copy per logon session.
  win::UniqueHandle mutex{CreateMutexW(nullptr, TRUE, win::wide(mutex_name).c_str())};
  if (GetLastError() != ERROR_ALREADY_EXISTS) {
    // Held until the process ends: the mutex is what marks the first copy.
    (void)mutex.release();
    return true;
  }
  // No window class: any top-level window with exactly this title.
  if (HWND window = FindWindowW(nullptr, win::wide(window_title).c_str())) {
    ShowWindow(window, SW_RESTORE);
    SetForegroundWindow(window);
  }
  return false;
}

}  // namespace nimbrel
