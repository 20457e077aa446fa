#pragma once
// The one form of an operating-system failure, whichever platform and error space it comes from.

#include <string>
#include <string_view>
#include <system_error>

namespace nimbrel {

/// `message`, then " (os error N)": the form in which the client shows an operating-system
/// failure to the user.
inline std::string with_os_error_code(std::string_view message, long long code) {
  return std::string(message) + " (os error " + std::to_string(code) + ")";
}

/// The system's message for an OS error, then its code (with_os_error_code). POSIX callers pass
/// errno in the generic category, Windows callers GetLastError() in the system category.
inline std::string os_error_text(const std::error_code& ec) {
  return with_os_error_code(ec.message(), ec.value());
}

/// os_error_text for an errno value.
inline std::string errno_text(int code) {
  return os_error_text(std::error_code(code, std::generic_category()));
}

/// The call that failed and what it worked on, before the system's text: "open
/// /path/config.json: Permission denied (os error 13)". For texts no fixed form is promised for
/// (the log, the runner, the record of started cores); `subject` may be empty.
inline std::string os_call_text(std::string_view call, std::string_view subject,
                                std::string_view system_text) {
  std::string text(call);
  if (!subject.empty()) text.append(" ").append(subject);
  return text.append(": ").append(system_text);
}

/// os_call_text for an errno value.
inline std::string errno_call_text(std::string_view call, std::string_view subject, int code) {
  return os_call_text(call, subject, errno_text(code));
}

}  // namespace nimbrel
