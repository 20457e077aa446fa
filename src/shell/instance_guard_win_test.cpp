#include "shell/instance_guard_win.h"

#include <gtest/gtest.h>
#include <windows.h>

#include "common/win32.h"
#include "common/windows_command_line.h"

namespace nimbrel {
namespace {

std::string unique_name(const char* what) {
  return std::string("NimbrelTest_") + what + "_" + std::to_string(GetCurrentProcessId());
}

/// Runs this test binary again with only `test` selected; the exit code says whether it passed.
DWORD run_in_second_process(const std::string& test, const std::string& mutex,
                            const std::string& title) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  SetEnvironmentVariableW(L"NIMBREL_TEST_MUTEX", win::wide(mutex).c_str());
  SetEnvironmentVariableW(L"NIMBREL_TEST_TITLE", win::wide(title).c_str());
  std::wstring line = win::wide(windows_command_line(
      win::narrow(self), {"--gtest_also_run_disabled_tests", "--gtest_filter=" + test}));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                      nullptr, &startup, &process)) {
    return 1000;
  }
  // Keep this thread's windows answering: the second copy's ShowWindow on our window waits for
  // this thread to handle it.
  while (MsgWaitForMultipleObjects(1, &process.hProcess, FALSE, INFINITE, QS_ALLINPUT) ==
         WAIT_OBJECT_0 + 1) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  }
  DWORD code = 1001;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return code;
}

std::string variable(const wchar_t* name) {
  wchar_t value[512];
  const DWORD length = GetEnvironmentVariableW(name, value, 512);
  return length ? win::narrow({value, length}) : "";
}

// Runs only in the second process started above.
TEST(InstanceGuardWinChild, DISABLED_SecondCopyDefers) {
  EXPECT_FALSE(
      claim_single_instance(variable(L"NIMBREL_TEST_MUTEX"), variable(L"NIMBREL_TEST_TITLE")));
}
TEST(InstanceGuardWinChild, DISABLED_CopyIsFirst) {
  EXPECT_TRUE(
      claim_single_instance(variable(L"NIMBREL_TEST_MUTEX"), variable(L"NIMBREL_TEST_TITLE")));
}

TEST(InstanceGuardWin, SecondProcessFindsTheMutexAndRestoresTheHiddenWindow) {
  const std::string mutex = unique_name("mutex");
  const std::string title = "Nimbrel加速 Nimbrel " + unique_name("window");
  ASSERT_TRUE(claim_single_instance(mutex, title));

  // A hidden top-level window with the title stands for the first copy's window in the tray.
  HWND window = CreateWindowExW(0, L"STATIC", win::wide(title).c_str(), WS_OVERLAPPEDWINDOW, 0, 0,
                                400, 528, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(window, nullptr) << win::last_os_error().text;
  ASSERT_FALSE(IsWindowVisible(window));

  EXPECT_EQ(run_in_second_process("InstanceGuardWinChild.DISABLED_SecondCopyDefers", mutex, title),
            0u);
  EXPECT_TRUE(IsWindowVisible(window)) << "SW_RESTORE also shows a hidden window";
  DestroyWindow(window);
}

TEST(InstanceGuardWin, AnotherNameIsAnotherInstance) {
  ASSERT_TRUE(claim_single_instance(unique_name("held"), "no such window"));
  EXPECT_EQ(run_in_second_process("InstanceGuardWinChild.DISABLED_CopyIsFirst",
                                  unique_name("other"), "no such window"),
            0u);
  EXPECT_EQ(run_in_second_process("InstanceGuardWinChild.DISABLED_SecondCopyDefers",
                                  unique_name("held"), "no such window"),
            0u);
}

}  // namespace
}  // namespace nimbrel
