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

/// The system's message for an error code, then " (os error N)": "Access is denied. (os error 5)".
std::string os_error_text(unsigned long code);

/// os_error_text of GetLastError().
Error last_os_error();

}  // namespace nimbrel::win
