#pragma once
// For the Windows shell's tests: starts a built program and finds its windows and message boxes.

#include <windows.h>

#include <filesystem>
#include <string>

#include "common/win32.h"
#include "common/windows_command_line.h"

namespace nimbrel::test_programs {

/// A started program, ended (exit code 99) if it still runs when the test lets go of it.
struct Started {
  PROCESS_INFORMATION process{};
  Started() = default;
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;
  ~Started() {
    if (process.hProcess) {
      if (WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT)
        TerminateProcess(process.hProcess, 99);
      CloseHandle(process.hProcess);
      CloseHandle(process.hThread);
    }
  }
};

inline bool start(const std::filesystem::path& program, Started& started) {
  std::wstring line = win::wide(windows_command_line(win::narrow(program.wstring()), {}));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  return CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &started.process) != FALSE;
}

/// The first top-level window of `process` with the window class `class_name`.
inline HWND top_level_window(DWORD process, const wchar_t* class_name) {
  struct Search {
    DWORD process;
    const wchar_t* class_name;
    HWND found = nullptr;
  } search{process, class_name};
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        wchar_t name[64] = {};
        GetClassNameW(window, name, 64);
        if (owner == s->process && std::wstring(name) == s->class_name) {
          s->found = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

/// Waits for the program's message box, a bound only against hanging; null when the program
/// ended first or none came.
inline HWND wait_for_message_box(const Started& started) {
  for (int i = 0; i < 600; ++i) {
    HWND box = top_level_window(started.process.dwProcessId, L"#32770");
    if (box && IsWindowVisible(box)) return box;
    if (WaitForSingleObject(started.process.hProcess, 100) == WAIT_OBJECT_0) return nullptr;
  }
  return nullptr;
}

inline std::string window_text(HWND window) {
  wchar_t text[512] = {};
  const int length = GetWindowTextW(window, text, 512);
  return win::narrow({text, static_cast<size_t>(length > 0 ? length : 0)});
}

/// The text of the message box's child that contains `part`; empty when none does.
inline std::string message_text(HWND box, const std::string& part) {
  for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    const std::string text = window_text(child);
    if (text.find(part) != std::string::npos) return text;
  }
  return {};
}

}  // namespace nimbrel::test_programs
