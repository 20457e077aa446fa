// Test stand-in for taskkill and the proxy core: appends its arguments, one per line
// after a "---" line, to the file named by NIMBREL_FAKE_LOG, its own full path to the file named
// by NIMBREL_FAKE_WHO, its process id to the file named by NIMBREL_FAKE_PID, copies its standard
// input to the file named by NIMBREL_FAKE_STDIN, prints NIMBREL_FAKE_OUTPUT, with NIMBREL_FAKE_WAIT
// set waits until it is ended, and exits with NIMBREL_FAKE_EXIT (a number; default 0).

#include <windows.h>
// After windows.h:
#include <shellapi.h>

#include <cstdlib>
#include <string>

namespace nimbrel::testing {
namespace {

std::wstring variable(const wchar_t* name) {
  wchar_t value[4096];
  const DWORD n = GetEnvironmentVariableW(name, value, 4096);
  return n > 0 && n < 4096 ? std::wstring(value, n) : std::wstring();
}

void write_utf8(HANDLE out, const std::wstring& text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string bytes(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), n,
                      nullptr, nullptr);
  DWORD written = 0;
  WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

}  // namespace
}  // namespace nimbrel::testing

int main() {
  using namespace nimbrel::testing;
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  const std::wstring log = variable(L"NIMBREL_FAKE_LOG");
  if (!log.empty()) {
    HANDLE file = CreateFileW(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    std::wstring text = L"---\n";
    for (int i = 1; i < argc; ++i) text += std::wstring(argv[i]) + L"\n";
    write_utf8(file, text);
    CloseHandle(file);
  }
  const std::wstring who = variable(L"NIMBREL_FAKE_WHO");
  if (!who.empty()) {
    HANDLE file = CreateFileW(who.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    wchar_t self[4096];
    const DWORD n = GetModuleFileNameW(nullptr, self, 4096);
    write_utf8(file, std::wstring(self, n < 4096 ? n : 0) + L"\n");
    CloseHandle(file);
  }
  const std::wstring pid = variable(L"NIMBREL_FAKE_PID");
  if (!pid.empty()) {
    HANDLE file = CreateFileW(pid.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    write_utf8(file, std::to_wstring(GetCurrentProcessId()) + L"\n");
    CloseHandle(file);
  }
  const std::wstring input = variable(L"NIMBREL_FAKE_STDIN");
  if (!input.empty()) {
    // Written whole once standard input ends, so a reader never sees half of it.
    std::string bytes;
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &n, nullptr) && n > 0) {
      bytes.append(buffer, n);
    }
    const std::wstring partial = input + L".part";
    HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    MoveFileExW(partial.c_str(), input.c_str(), MOVEFILE_REPLACE_EXISTING);
  }
  write_utf8(GetStdHandle(STD_OUTPUT_HANDLE), variable(L"NIMBREL_FAKE_OUTPUT"));
  if (!variable(L"NIMBREL_FAKE_WAIT").empty()) Sleep(INFINITE);
  return _wtoi(variable(L"NIMBREL_FAKE_EXIT").c_str());
}
