#include "common/win32.h"

#include <windows.h>

#include "common/utf16.h"

namespace nimbrel::win {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "the Windows API's wchar_t is UTF-16");

std::wstring wide(std::string_view utf8) {
  std::u16string units = utf8_to_utf16(utf8);
  return std::wstring(units.begin(), units.end());
}

std::string narrow(std::wstring_view utf16) {
  return utf16_to_utf8(std::u16string(utf16.begin(), utf16.end()));
}

std::string os_error_text(unsigned long code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string message;
  if (length > 0 && buffer) {
    std::wstring_view text(buffer, length);
    // System messages end in "\r\n" (some in ".\r\n" followed by spaces); keep the sentence only.
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
      text.remove_suffix(1);
    message = narrow(text);
  } else {
    message = "OS Error " + std::to_string(code) + " (FormatMessageW() returned error " +
              std::to_string(GetLastError()) + ")";
  }
  if (buffer) LocalFree(buffer);
  return message + " (os error " + std::to_string(code) + ")";
}

Error last_os_error() { return Error{os_error_text(GetLastError())}; }

}  // namespace nimbrel::win
