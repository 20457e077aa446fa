#pragma once
// Helpers shared by the Windows platform files. Only standard types here; no <windows.h>.

#include <string>
#include <string_view>

#include "common/result.h"

namespace nimbrel::win {

/// UTF-8 to the API's UTF-16 (invalid sequences become U+FFFD).
std::wstring wide(std::string_view utf8);

/// The API's UTF-16 to UTF-8 (unpaired surrogates become U+FFFD).
std::string narrow(std::wstring_view utf16);

/// The system's message for an error code, then the code (with_os_error_code): "Access is
/// denied. (os error 5)". WinHTTP's codes take their message from winhttp.dll; an HRESULT
/// wrapping a Windows code reads as that code's message when the system has none of its own.
std::string os_error_text(unsigned long code);

/// os_error_text of GetLastError().
Error last_os_error();

/// GetLastError() with the call that failed and what it worked on before the system's text
/// (os_call_text), for texts no fixed form is promised for.
Error last_os_error(std::string_view call, std::string_view subject);

/// COM initialised on the calling thread while the object lives, in a single-threaded apartment,
/// as the shell's execute function asks of its callers. A thread already in another apartment
/// stays in it.
class ComOnThisThread {
 public:
  ComOnThisThread();
  ~ComOnThisThread();
  ComOnThisThread(const ComOnThisThread&) = delete;
  ComOnThisThread& operator=(const ComOnThisThread&) = delete;

 private:
  bool initialised_ = false;
};

}  // namespace nimbrel::win
