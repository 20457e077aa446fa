#pragma once
// What /proc tells of a process; Linux files only. A process that is gone reads as nothing.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace nimbrel {

/// The start time of a live process (field 22 of /proc/PID/stat, in clock ticks since boot);
/// nothing for a zombie or a process that is gone.
std::optional<unsigned long long> live_start_time(pid_t pid);

/// The process's argument list; empty when it is gone.
std::vector<std::string> command_line(pid_t pid);

/// True when /proc shows the process running the file `exe` (also once that file is deleted),
/// or when it may not be read at all, as for a process of root: callers check the argument list
/// and start time then.
bool runs_file_or_hidden(pid_t pid, const std::string& exe);

}  // namespace nimbrel
