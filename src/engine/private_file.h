#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace nimbrel {

/// Writes `bytes` as the whole of `path`, all or nothing (a crash or a full disk half way leaves
/// the old content), readable and writable by the current user only, also when the file existed
/// before with wider permissions. A link in the file's name is refused on POSIX. Errors are
/// os_error_text.
Status write_private_file(const std::filesystem::path& path, std::string_view bytes);

/// As write_private_file (the bytes go to a temporary file beside `path`, reach the disk, and
/// then take its place), but a link in the name is replaced, not refused, and errors name the
/// call and the file before the system's text (os_call_text): no fixed form is promised for
/// them. The temporary file is gone after a failure.
Status replace_private_file(const std::filesystem::path& path, std::string_view bytes);

/// The whole file at `path`; nothing when it does not exist.
Result<std::optional<std::string>> read_whole_file(const std::filesystem::path& path);

/// Removes the file at `path`; one that does not exist is no error. Errors are os_error_text.
Status remove_file(const std::filesystem::path& path);

}  // namespace nimbrel
