#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace nimbrel {

inline constexpr char kConnectLogName[] = "connect.log";
/// What read_log answers when there is no readable log.
inline constexpr char kNoLogText[] = "（暂无日志）";

/// Past this size the log is cut down to its newest part, so that read_log stays small whatever
/// the messages hold (a node name can be a megabyte).
inline constexpr size_t kConnectLogLimit = 1 << 20;
/// How much of the newest text a cut keeps at most.
inline constexpr size_t kConnectLogKept = kConnectLogLimit / 2;

/// Appends `message` and a line feed to the file at `path`, creating it (readable by the user
/// only) but never its directory. Each call opens the file for appending only, writes and closes
/// it, so readers and clear_log may act between lines; then cap_connect_log. Never fails: a
/// line that cannot be written is dropped.
void append_connect_log(const std::filesystem::path& path, std::string_view message);

/// The newest part of `text` to keep: at most kConnectLogKept bytes, from the start of a line
/// when one begins in that part, else from the start of a character, so it stays UTF-8.
std::string_view newest_log_part(std::string_view text);

/// When the file is larger than kConnectLogLimit, replaces it by its newest_log_part. Failures
/// are ignored; the next append tries again.
void cap_connect_log(const std::filesystem::path& path);

/// The whole file as text, or kNoLogText when it cannot be read or is not valid UTF-8.
std::string read_connect_log(const std::filesystem::path& path);

/// Deletes the file; failures (missing, in use, denied) are ignored.
void clear_connect_log(const std::filesystem::path& path);

}  // namespace nimbrel
