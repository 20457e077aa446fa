#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace nimbrel {

inline constexpr char kConnectLogName[] = "connect.log";
/// What read_log answers when there is no readable log.
inline constexpr char kNoLogText[] = "（暂无日志）";

/// Appends `message` and a line feed to the file at `path`, creating it but never its directory.
/// Each call opens the file for appending only, writes and closes it, so readers and clear_log
/// may act between lines. Never fails: a line that cannot be written is dropped.
void append_connect_log(const std::filesystem::path& path, std::string_view message);

/// The whole file as text, or kNoLogText when it cannot be read or is not valid UTF-8.
std::string read_connect_log(const std::filesystem::path& path);

/// Deletes the file; failures (missing, in use, denied) are ignored.
void clear_connect_log(const std::filesystem::path& path);

}  // namespace nimbrel
