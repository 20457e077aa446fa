#pragma once

#include <string>
#include <system_error>

namespace nimbrel {

/// The system's message for an OS error, then " (os error N)" — the one form in which the
/// client shows operating-system failures. POSIX callers pass errno in the generic category,
/// Windows callers GetLastError() in the system category.
inline std::string os_error_text(const std::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

/// os_error_text for an errno value.
inline std::string errno_text(int code) {
  return os_error_text(std::error_code(code, std::generic_category()));
}

}  // namespace nimbrel
