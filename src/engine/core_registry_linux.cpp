#include "engine/core_registry_linux.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <mutex>
#include <system_error>

#include "common/os_error.h"
#include "common/unique_fd.h"
#include "engine/app_dirs.h"
#include "engine/core_process.h"
#include "engine/private_file.h"
#include "engine/proc_reader_linux.h"

namespace nimbrel {
namespace {

pid_t pid_of(const CoreRecord& core) { return static_cast<pid_t>(core.pid); }

bool same_process(const CoreRecord& a, const CoreRecord& b) {
  return a.pid == b.pid && a.start_time == b.start_time;
}

// An elevated start is recorded before anyone is asked: until the answer the process is pkexec
// (or whatever asks), holding the core's argument list after its own program. A client that ended
// during the prompt leaves the record "asking" for a process that may have become the core since.
bool asks_to_run_core(const std::vector<std::string>& args, const std::string& exe) {
  return args.size() > 4 && args[args.size() - 4] == exe && args[args.size() - 3] == "run" &&
         args[args.size() - 2] == "-c" && args.back() == "stdin";
}

// What a line names now. The start time says whether it is still the process the record was
// made for; the argument list (which the client set) whether it runs the core or, for an
// elevated start, still asks to. /proc/PID/exe cannot be read for a process of root (the elevated
// core); there the argument list and the start time have to do. While pkexec turns into the core
// the argument list reads empty for a moment: that alone prunes nothing.
RecordedProcess judge(const CoreRecord& core) {
  if (core.pid > static_cast<uint64_t>(INT32_MAX)) return RecordedProcess::gone;
  const auto start = live_start_time(pid_of(core));
  std::optional<bool> runs;
  if (start == core.start_time) {
    const auto args = command_line(pid_of(core));
    if (!args.empty()) {
      runs = (core.elevated && asks_to_run_core(args, core.exe)) ||
             (runs_core(args, core.exe) && runs_file_or_hidden(pid_of(core), core.exe));
    }
  }
  return judge_recorded_process(core, start, runs);
}

// None in a data folder that is not the user's alone: its record could name anyone's process.
std::filesystem::path record_path() {
  auto dir = resolve_app_data_dir();
  if (!dir || !check_app_data_dir(*dir)) return {};
  return *dir / kCoreRecordName;
}

// Every read-change-write of the record, from the command thread, the status poll and quit.
std::recursive_mutex& record_lock() {
  static std::recursive_mutex lock;
  return lock;
}

// The cores this process started, known while it lives whatever becomes of the file.
std::vector<CoreRecord>& started_here() {
  static std::vector<CoreRecord> cores;
  return cores;
}

Status write_records(const std::filesystem::path& file, const std::vector<CoreRecord>& cores) {
  if (cores.empty()) {
    std::error_code ec;
    std::filesystem::remove(file, ec);
    if (ec) return Error{os_call_text("remove", file.string(), os_error_text(ec))};
    return {};
  }
  return replace_private_file(file, encode_core_records(cores));
}

Error record_failed(const std::string& reason) { return Error{kCoreRecordFailedText + reason}; }

}  // namespace

bool runs_core(const std::vector<std::string>& args, const std::string& exe) {
  return args.size() == 4 && args[0] == exe && args[1] == "run" && args[2] == "-c";
}

std::optional<std::string> read_no_follow(const std::filesystem::path& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string text;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

namespace {

// The lines of the record that stay, and which of them count as our running cores. Prunes the
// file. Call with record_lock() held.
struct RecordLines {
  std::vector<CoreRecord> kept;
  std::vector<CoreRecord> ours;
};

RecordLines read_and_prune() {
  const auto file = record_path();
  auto recorded = file.empty() ? std::vector<CoreRecord>{}
                               : decode_core_records(read_no_follow(file).value_or(""));
  // What this process knows of its own starts wins over the file, which anyone may have changed.
  bool lost = false;
  for (const auto& core : started_here()) {
    const auto same = std::find_if(recorded.begin(), recorded.end(), [&](const CoreRecord& other) {
      return same_process(core, other);
    });
    if (same == recorded.end()) {
      recorded.push_back(core);
    } else if (*same != core) {
      *same = core;
    } else {
      continue;
    }
    lost = true;
  }
  RecordLines lines;
  for (const auto& core : recorded) {
    const RecordedProcess now = judge(core);
    if (now == RecordedProcess::gone) {
      if (core.elevated && !core.asking && live_start_time(pid_of(core)) == std::nullopt) {
        ::waitpid(pid_of(core), nullptr, WNOHANG);
      }
      continue;
    }
    lines.kept.push_back(core);
    if (now == RecordedProcess::ours) lines.ours.push_back(core);
  }
  auto& mine = started_here();
  std::erase_if(mine, [&](const CoreRecord& core) {
    return std::none_of(lines.kept.begin(), lines.kept.end(),
                        [&](const CoreRecord& other) { return same_process(core, other); });
  });
  // Pruning is tidying: a record that cannot be rewritten still names only checked processes.
  if ((lost || lines.kept.size() != recorded.size()) && !file.empty()) {
    (void)write_records(file, lines.kept);
  }
  return lines;
}

}  // namespace

std::vector<CoreRecord> running_cores() {
  const std::lock_guard lock(record_lock());
  return read_and_prune().ours;
}

Status record_room(const std::string& exe) {
  const std::lock_guard lock(record_lock());
  const auto file = record_path();
  if (file.empty()) return record_failed("数据目录不可用");
  auto cores = read_and_prune().kept;
  cores.push_back({0, 0, exe, false, false});  // a line no reader takes for a core
  if (auto written = replace_private_file(file, encode_core_records(cores)); !written) {
    return record_failed(written.error());
  }
  return {};
}

Status remember_core(pid_t pid, const std::string& exe, bool elevated, bool asking) {
  const std::lock_guard lock(record_lock());
  const auto start = live_start_time(pid);
  if (!start) return {};  // ended already: there is nothing left to end
  auto cores = read_and_prune().kept;
  static const auto self_start = live_start_time(::getpid()).value_or(0);
  const CoreRecord core{static_cast<uint64_t>(pid),        *start,    exe, elevated, asking,
                        static_cast<uint64_t>(::getpid()), self_start};
  started_here().push_back(core);
  cores.push_back(core);
  if (auto written = write_records(record_path(), cores); !written) {
    return record_failed(written.error());
  }
  return {};
}

void mark_answered(pid_t pid) {
  const std::lock_guard lock(record_lock());
  for (auto& core : started_here()) {
    if (pid_of(core) == pid) core.asking = false;
  }
  auto cores = read_and_prune().kept;
  for (auto& core : cores) {
    if (pid_of(core) == pid) core.asking = false;
  }
  // Should this fail, the file still names the process, as asking, which is ended the same way.
  (void)write_records(record_path(), cores);
}

}  // namespace nimbrel
