#pragma once
// Starting programs, plainly or through pkexec, and waiting for them; Linux files only.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/unique_fd.h"
#include "engine/child_process.h"

namespace nimbrel {

/// Starts `args` (args[0] is the program path) with a clean signal mask and the inherited
/// environment; `input` becomes its standard input and `output` its standard output and error
/// where they are not -1. Sets `pid`; returns 0, or the error number of the first step that
/// failed.
int spawn(const std::vector<std::string>& args, pid_t& pid, int input = -1, int output = -1);

/// The started process `pid` as the child the engine holds: its kill waits for the end, and
/// dropping it reaps a process already gone.
std::unique_ptr<ChildProcess> adopt_child(pid_t pid);

/// Ends the child `pid` at once and reaps it.
void kill_and_reap(pid_t pid);

/// Hands the child `pid` to a waiter of its own that reaps it whenever it ends, so a child the
/// client no longer watches (the elevated core, a dropped record) never lingers as a zombie. Its
/// end is then seen only through /proc; nobody else may wait for `pid` afterwards.
void reap_when_ended(pid_t pid);

/// Waits up to `limit` for the child `pid`; its exit status (128 + signal for a killed one, minus
/// errno when it cannot be waited for), or nothing when it still runs.
std::optional<int> wait_bounded(pid_t pid, std::chrono::milliseconds limit);

/// A sealed in-memory file holding `text`, read from its start: nobody, the user included, can
/// change it once made. None, with errno set, on failure.
UniqueFd sealed_input(const std::string& text);

/// The first executable `program` in PATH.
std::optional<std::string> find_in_path(const std::string& program);

/// `exe` made absolute, as pkexec wants its program path.
std::string absolute_program_path(const std::filesystem::path& exe);

}  // namespace nimbrel
