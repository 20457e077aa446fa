#pragma once
// The files the engine keeps in the data folder: its config, the saved proxy settings, the
// connection log. A seam of replaceable functions; the platform side is app_dirs.h,
// private_file.h and connection_log.h.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace nimbrel {

struct DataFiles {
  /// Creates a directory and its missing parents (create_app_data_dir).
  std::function<Status(const std::filesystem::path& dir)> create_directories;
  /// Writes a file only the user can read (write_private_file).
  std::function<Status(const std::filesystem::path& path, std::string_view bytes)> write_private;
  /// As write_private, all or nothing (replace_private_file).
  std::function<Status(const std::filesystem::path& path, std::string_view bytes)> replace_private;
  /// A whole file; nothing when it does not exist.
  std::function<Result<std::optional<std::string>>(const std::filesystem::path& path)> read;
  /// Removes a file; one that does not exist is no error.
  std::function<Status(const std::filesystem::path& path)> remove;
  /// Appends one line to the connection log at `log_path`; never fails.
  std::function<void(const std::filesystem::path& log_path, const std::string& line)> append_log;
};

/// The real data files of this platform.
DataFiles make_data_files();

}  // namespace nimbrel
