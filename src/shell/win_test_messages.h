#pragma once
// For the Windows shell's tests: delivers what is waiting in this thread's message queue.

#include <windows.h>

namespace nimbrel {

inline void pump_messages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

}  // namespace nimbrel
