#pragma once

#include <filesystem>

#include "common/result.h"

namespace nimbrel {

/// The per-user application data directory: the roaming profile's application-data folder on
/// Windows, the XDG config home on Linux, joined with the application identifier.
Result<std::filesystem::path> resolve_app_data_dir();

/// Creates `dir` with any missing parents; an existing directory is no error. A failure reads as
/// the system's own error (os_error_text of errno on POSIX, of the Windows error code on Windows).
Status create_app_data_dir(const std::filesystem::path& dir);

}  // namespace nimbrel
