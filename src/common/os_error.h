#pragma once

#include <string>
#include <string_view>

namespace nimbrel {

/// `message`, then " (os error N)": the one form in which the client shows an operating-system
/// failure, whichever platform and error space `code` comes from.
inline std::string with_os_error_code(std::string_view message, long long code) {
  return std::string(message) + " (os error " + std::to_string(code) + ")";
}

}  // namespace nimbrel
