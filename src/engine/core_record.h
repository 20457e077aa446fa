#pragma once
// The record of the cores this client started, as kept in the data folder: the text form only,
// so every platform reads and writes the same lines. Which process a line still names is the
// platform's business.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel {

/// The record's file name in the data folder.
inline constexpr char kCoreRecordName[] = "core.pids";

/// One started core.
struct CoreRecord {
  uint64_t pid = 0;
  /// When that process started, in the platform's own unit: a reused pid has another.
  uint64_t start_time = 0;
  /// The program path the core was started with; any byte but NUL.
  std::string exe;
  /// Started with administrator rights, so no child handle of ours ends it.
  bool elevated = false;
  /// Elevated, and its start still waits for the user's answer.
  bool asking = false;
  /// The client process that started it, pid and start time as above; 0 when unknown (a record
  /// of an older version). A core whose owner is gone was left by a run that did not end cleanly.
  uint64_t owner_pid = 0;
  uint64_t owner_start_time = 0;

  bool operator==(const CoreRecord&) const = default;
};

/// One line per core: pid, start time, program path in hex, "child", "elevated" or "asking",
/// owner pid and owner start time. Lines without the owner (older versions) are read too.
std::string encode_core_records(const std::vector<CoreRecord>& cores);

/// The lines of `text` that are whole records; any other line is skipped.
std::vector<CoreRecord> decode_core_records(std::string_view text);

}  // namespace nimbrel
