#include <filesystem>
#include <system_error>

#include "app/commands.h"
#include "engine/connection_log.h"

namespace nimbrel {

std::string without_address_paths(const std::string& text) {
  std::string out;
  size_t at = 0;
  for (;;) {
    const size_t scheme = text.find("://", at);
    if (scheme == std::string::npos) break;
    const size_t host = scheme + 3;
    const size_t rest = text.find_first_of("/?# ", host);
    out.append(text, at, (rest == std::string::npos ? text.size() : rest) - at);
    if (rest == std::string::npos || text[rest] == ' ') {
      at = rest == std::string::npos ? text.size() : rest;
      continue;
    }
    out += "/…";
    const size_t end = text.find(' ', rest);
    at = end == std::string::npos ? text.size() : end;
  }
  out.append(text, at, std::string::npos);
  return out;
}

Error logged_failure(App& app, const std::string& step, const std::string& text) {
  // A download can fail before any connect has made the data folder.
  if (const auto dir = app.services.app_data_dir(); dir && app.services.files.create_directories) {
    if (app.services.files.create_directories(*dir)) {
      std::error_code ec;
      std::filesystem::permissions(*dir, std::filesystem::perms::owner_all, ec);
    }
  }
  log_connection_line(app.services, step + " failed: " + without_address_paths(text));
  return Error{text};
}

}  // namespace nimbrel

namespace nimbrel::commands {

CommandResult read_log(App& app) {
  NIMBREL_TRY_ASSIGN(const auto dir, app.services.app_data_dir());
  return read_connect_log(dir / kConnectLogName);
}

CommandResult clear_log(App& app) {
  NIMBREL_TRY_ASSIGN(const auto dir, app.services.app_data_dir());
  clear_connect_log(dir / kConnectLogName);
  return nullptr;
}

}  // namespace nimbrel::commands
