#include <windows.h>
// After windows.h:
#include <shellapi.h>

#include "app/url_opener.h"
#include "common/win32.h"

namespace nimbrel {

Status open_with_default_handler(const std::string& url) {
  const std::wstring target = win::wide(url);
  // The handler may be a shell extension, which needs COM on this (the command) thread.
  const win::ComOnThisThread com;
  SetLastError(ERROR_SUCCESS);
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result > 32) return {};
  // The return value is a legacy code; the thread's last error carries the real reason.
  const DWORD code = GetLastError();
  return Error{win::os_error_text(code != ERROR_SUCCESS ? code : static_cast<DWORD>(result))};
}

}  // namespace nimbrel
