#pragma once
// The record of the cores this client started, as kept in the data folder: the text form only,
// so every platform reads and writes the same lines. Which process a line still names is the
// platform's business.

#include <cstdint>
#include <optional>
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

/// What a recorded process is now.
enum class RecordedProcess {
  /// Ended, or its pid now names a process that started at another time: the line goes.
  gone,
  /// The process the record was made for, running the core or on its way to it (or its command
  /// line could not be read, as for the moment pkexec turns into the core): the line stays and
  /// the process counts as one of ours.
  ours,
  /// The same process (pid and start time), but it shows something else than the core: the
  /// line stays, as only an end or a new start time prunes, but nothing is done to the process.
  unlike_ours,
};

/// Judges `core` from what the platform read of its pid: `start_time` nothing when no process
/// runs there; `runs_core` nothing when the command line could not be read or was empty, else
/// whether it shows the core's (or the elevation step asking to run it).
RecordedProcess judge_recorded_process(const CoreRecord& core, std::optional<uint64_t> start_time,
                                       std::optional<bool> runs_core);

/// One line per core: pid, start time, program path in hex, "child", "elevated" or "asking",
/// owner pid and owner start time. Lines without the owner (older versions) are read too.
std::string encode_core_records(const std::vector<CoreRecord>& cores);

/// The lines of `text` that are whole records; any other line is skipped.
std::vector<CoreRecord> decode_core_records(std::string_view text);

}  // namespace nimbrel
