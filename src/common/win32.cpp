#include "common/win32.h"

#include <windows.h>
// After windows.h:
#include <objbase.h>

#include "common/os_error.h"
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

namespace {

/// The message `module`'s table (the system's when null) has for `code`, without the line break
/// it ends in; empty when there is none. Sets the thread's last error when there is none.
std::string table_message(HMODULE module, DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD source = module ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | source | FORMAT_MESSAGE_IGNORE_INSERTS,
                     module, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string message;
  if (length > 0 && buffer) {
    std::wstring_view text(buffer, length);
    // Messages end in "\r\n" (some in ".\r\n" followed by spaces); keep the sentence only.
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
      text.remove_suffix(1);
    message = narrow(text);
  }
  if (buffer) LocalFree(buffer);
  return message;
}

// WinHTTP's own codes (12001 to 12200); their messages are in winhttp.dll, not the system's table.
bool is_winhttp_code(DWORD code) { return code > 12000 && code <= 12200; }

/// For a system without winhttp.dll's messages (wine has none): the usual ones, in its words.
const char* winhttp_fallback_message(DWORD code) {
  switch (code) {
    case 12002:
      return "The operation timed out";
    case 12005:
      return "The URL is invalid";
    case 12006:
      return "The URL does not use a recognized protocol";
    case 12007:
      return "The server name or address could not be resolved";
    case 12029:
      return "A connection with the server could not be established";
    case 12030:
      return "The connection with the server was terminated abnormally";
    case 12152:
      return "The server returned an invalid or unrecognized response";
    case 12175:
      return "A security error occurred";
    default:
      return nullptr;
  }
}

std::string message_for(DWORD code) {
  if (is_winhttp_code(code)) {
    HMODULE winhttp = GetModuleHandleW(L"winhttp.dll");
    if (std::string message = winhttp ? table_message(winhttp, code) : std::string();
        !message.empty())
      return message;
    if (const char* fallback = winhttp_fallback_message(code)) return fallback;
  }
  std::string message = table_message(nullptr, code);
  // An HRESULT that wraps a Windows code (0x8007xxxx) reads as that code's message.
  if (message.empty() && HRESULT_FACILITY(code) == FACILITY_WIN32 && (code & 0x80000000ul)) {
    message = table_message(nullptr, HRESULT_CODE(code));
  }
  if (message.empty()) {
    message = "OS Error " + std::to_string(code) + " (FormatMessageW() returned error " +
              std::to_string(GetLastError()) + ")";
  }
  return message;
}

}  // namespace

std::string os_error_text(unsigned long code) {
  return with_os_error_code(message_for(code), code);
}

ComOnThisThread::ComOnThisThread() {
  const HRESULT result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  // S_FALSE: already initialised here, still to be balanced. RPC_E_CHANGED_MODE: the thread is in
  // another apartment, which serves as well and is not ours to end.
  initialised_ = SUCCEEDED(result);
}

ComOnThisThread::~ComOnThisThread() {
  if (initialised_) CoUninitialize();
}

Error last_os_error() { return Error{os_error_text(GetLastError())}; }

Error last_os_error(std::string_view call, std::string_view subject) {
  return Error{os_call_text(call, subject, os_error_text(GetLastError()))};
}

}  // namespace nimbrel::win
