#pragma once

#include <filesystem>

#include "common/result.h"

namespace nimbrel {

/// The per-user application data directory: the roaming profile's application-data folder on
/// Windows, the XDG config home on Linux, joined with the application identifier.
Result<std::filesystem::path> resolve_app_data_dir();

/// Creates `dir` with any missing parents; an existing directory is no error. A failure reads as
/// the system's own error (os_error_text of errno on POSIX, of the Windows error code on Windows).
/// Then check_app_data_dir.
Status create_app_data_dir(const std::filesystem::path& dir);

/// The start of the refusal of a data folder that is not the user's alone; the reason follows.
inline constexpr char kUnsafeDataDirText[] = "数据目录不安全，已拒绝使用：";

/// POSIX, as ssh checks its folder: `dir` must be a real directory (no symbolic link), owned by
/// the user, and writable by nobody else; otherwise kUnsafeDataDirText, the path and the reason.
/// Windows: no check here.
Status check_app_data_dir(const std::filesystem::path& dir);

}  // namespace nimbrel
