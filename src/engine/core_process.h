#pragma once
// The proxy core as an operating-system process. One implementation per platform
// (core_process_linux.cpp, core_process_win.cpp); the sequences built on these live in
// core_control.h and only reach them through the CoreProcesses seam (core_processes.h).

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"
#include "engine/child_process.h"

namespace nimbrel {

/// File names the core may have beside the client, in the order they are looked for. Every one
/// of them is also an image name that kill_core_processes ends.
const std::vector<std::string>& core_executable_names();

/// File name of the core inside the development folder's "binaries".
std::string core_fallback_name();

/// The running executable's full path, or an empty path when the OS cannot tell.
std::filesystem::path running_executable_path();

/// Where an installed package keeps the core and the rule sets, given the executable's folder:
/// lib/nimbrel beside its bin folder on Linux (/usr/bin -> /usr/lib/nimbrel); empty on Windows,
/// whose installer puts them beside the executable.
std::filesystem::path package_files_dir(const std::filesystem::path& exe_dir);

/// Starts `exe` with exactly the arguments "run", "-c", `config`: inherited environment, working
/// directory and standard streams, no console window. Errors are os_error_text. The started
/// core is recorded as this client's (Linux: none starts when that record cannot be written;
/// Windows: a start that cannot be recorded ends the core and fails).
Result<std::unique_ptr<ChildProcess>> start_core(const std::filesystem::path& exe,
                                                 const std::filesystem::path& config);

/// Starts the core with administrator rights and returns once the user has answered the consent
/// prompt; fails with "提权启动失败(代码 N)" when it was declined or could not be shown.
/// The core runs "run -c stdin" and gets `config_text` on standard input: the file `config`
/// (written for the user's eyes) is never read by the elevated side, which the user's programs
/// could change while the prompt is open.
/// Windows: the shell starts the elevation step (kElevationStepName beside the client) with the
/// text on its command line; the step runs the core beside itself and the process the shell hands
/// back after consent is recorded as this client's. Linux: through pkexec, with a sealed copy of
/// the text on standard input; the start is recorded as this client's core from the moment pkexec
/// runs, so that kill_image ends a prompt still open. Paths go to the OS as it has them.
Status start_core_elevated(const std::filesystem::path& exe, const std::filesystem::path& config,
                           std::string_view config_text);

/// True while a core this client recorded still runs as that very process (Linux: still running
/// the core; Windows: the same process id and creation time).
bool core_process_listed();

/// The core's own log beside connect.log (Linux): every line the core writes, bounded as the
/// connection log is.
inline constexpr char kCoreLogName[] = "core.log";

/// The last error line (FATAL or ERROR) of the core started last, its colours taken out, once its
/// output has ended (waited for up to half a second); empty when it wrote none. Windows: empty.
std::string core_last_error();

/// How many error lines the cores' output has held since the client started: one more while
/// connected is the core failing to carry some traffic. Windows: always 0 (its output is not read).
uint64_t core_error_count();

/// True while a core this client recorded runs whose starting client process is gone: a run
/// that did not end cleanly left it.
bool orphaned_core_listed();

/// Forcibly ends the cores this client recorded with the file name `image` (Linux: an elevated
/// start still asking included) and waits for the kill to be done where the platform tells.
/// Every failure is ignored; an elevated core is left to kill_cores_elevated.
void kill_image(const std::string& image);

/// How long a stop waits for the answer to the elevated kill's prompt.
inline constexpr std::chrono::seconds kElevatedKillLimit{60};

/// Asks, with elevation, for this client's recorded cores still running to be killed, each named
/// by its process (Linux: pid and start time; Windows: taskkill by process id), with no prompt
/// when there are none, and waits up to `limit` for the answer; on Linux a prompt still open then
/// is ended. Fails with "提权结束失败(…)" when it was declined, could not be shown or timed out.
Status kill_cores_elevated(std::chrono::milliseconds limit = kElevatedKillLimit);

/// The start of the error when the record of started cores cannot be written; the system's
/// reason follows. No core is left running after it.
inline constexpr char kCoreRecordFailedText[] = "无法记录代理核心进程(core.pids)：";

}  // namespace nimbrel
