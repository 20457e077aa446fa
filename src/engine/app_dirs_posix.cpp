#include <cstdlib>
#include <system_error>

#include "engine/app_dirs.h"
#include "engine/os_error.h"
#include "nimbrel/build_config.h"

namespace nimbrel {

Result<std::filesystem::path> resolve_app_data_dir() {
  // XDG asks for an absolute XDG_CONFIG_HOME; a relative one is ignored like an unset one.
  const char* config_home = std::getenv("XDG_CONFIG_HOME");
  if (config_home && config_home[0] == '/') {
    return std::filesystem::path(config_home) / build_config::kAppId;
  }
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/') return Error{"无法确定应用数据目录：未设置 HOME"};
  return std::filesystem::path(home) / ".config" / build_config::kAppId;
}

Status create_app_data_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return Error{os_error_text(ec)};
  return {};
}

}  // namespace nimbrel
