// Test tool: prints every live process as "PID<TAB>full image path" (Toolhelp, as Windows' own
// tasklist would read it; wine's tasklist prints nothing).
#include <windows.h>
// After windows.h:
#include <tlhelp32.h>

#include <cstdio>
#include <string>

namespace {

std::string utf8(const std::wstring& text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string out(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

}  // namespace

int main() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 1;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    std::wstring path = entry.szExeFile;
    if (HANDLE process =
            OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID)) {
      wchar_t full[4096];
      DWORD size = 4096;
      if (QueryFullProcessImageNameW(process, 0, full, &size)) path.assign(full, size);
      CloseHandle(process);
    }
    std::printf("%lu\t%s\n", static_cast<unsigned long>(entry.th32ProcessID), utf8(path).c_str());
  }
  CloseHandle(snapshot);
  return 0;
}
