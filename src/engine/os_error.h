#pragma once

#include <string>
#include <system_error>

#include "common/os_error.h"

namespace nimbrel {

/// The system's message for an OS error, then its code (with_os_error_code). POSIX callers pass
/// errno in the generic category, Windows callers GetLastError() in the system category.
inline std::string os_error_text(const std::error_code& ec) {
  return with_os_error_code(ec.message(), ec.value());
}

/// os_error_text for an errno value.
inline std::string errno_text(int code) {
  return os_error_text(std::error_code(code, std::generic_category()));
}

}  // namespace nimbrel
