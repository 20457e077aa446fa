#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "common/os_error.h"
#include "engine/app_dirs.h"
#include "engine/path_text.h"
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
  return check_app_data_dir(dir);
}

Status check_app_data_dir(const std::filesystem::path& dir) {
  const auto refused = [&](const char* why) {
    return Error{kUnsafeDataDirText + path_text(dir) + "（" + why + "）"};
  };
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return Error{errno_text(errno)};
  if (S_ISLNK(st.st_mode)) return refused("它是符号链接");
  if (!S_ISDIR(st.st_mode)) return refused("它不是目录");
  if (st.st_uid != ::geteuid()) return refused("它属于其他用户");
  // Another user who may write here could swap any file in it for a link to the user's own.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return refused("其他用户可写入");
  return {};
}

}  // namespace nimbrel
