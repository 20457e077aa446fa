#pragma once
// The cores this client started, as the Linux files keep them: the shared record (core_record.h)
// in the data folder, what this process knows of its own starts, and /proc to tell whether a
// recorded process is still that very core. Linux files only; every function is safe to call
// from any thread.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "engine/core_record.h"

namespace nimbrel {

/// The core's argument list as the client starts it: `exe`, "run", "-c" and a path or "stdin".
bool runs_core(const std::vector<std::string>& args, const std::string& exe);

/// The recorded cores that still run, also one whose argument list reads empty for the moment
/// pkexec turns into it. Only a line whose process ended or whose pid now names a process of
/// another start time is dropped from the record. An ended elevated
/// core started by this process (pkexec was its child and became the core) is reaped on the way;
/// a normal child is left to its own holder, which must not lose it before its own kill, and a
/// start still asking to the start, which reads its exit status.
std::vector<CoreRecord> running_cores();

/// The record can take one more line, checked before anything is started.
Status record_room(const std::string& exe);

/// Records the started process `pid` as a core of this client; nothing when it has ended already.
Status remember_core(pid_t pid, const std::string& exe, bool elevated, bool asking = false);

/// The elevated start `pid` has its answer: it is the core now.
void mark_answered(pid_t pid);

/// A file of the data folder, never read through a link planted in its name; nothing, with errno
/// set, on failure.
std::optional<std::string> read_no_follow(const std::filesystem::path& path);

}  // namespace nimbrel
