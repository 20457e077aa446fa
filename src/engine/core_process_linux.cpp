// Linux: the core runs as "sing-box"; the process table is /proc, a kill is SIGKILL and
// elevation goes through pkexec (or nothing at all when the client already runs as root).
// Only cores this client started are ever looked at or ended: each start is recorded (pid, start
// time, executable) in the data folder, and a recorded process counts only while /proc still
// shows that very process running that executable with "run -c". Any other "sing-box" on the
// machine, another user's or a system service, is none of the client's business.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <optional>
#include <thread>

#include "common/os_error.h"
#include "engine/core_output_linux.h"
#include "engine/core_process.h"
#include "engine/core_registry_linux.h"
#include "engine/proc_reader_linux.h"
#include "engine/spawn_linux.h"

namespace nimbrel {
namespace {

// Run as root: ends each PID given with its start time only while that very process still has
// it, so a pid reused while the user was being asked is never hit. Field 22 of /proc/PID/stat,
// counted after the name, which may itself hold ") ".
constexpr char kKillRecordedScript[] =
    "field22() { shift 19; printf %s \"$1\"; }\n"
    "close=') '\n"
    "while [ $# -ge 2 ]; do\n"
    "  if stat=$(cat \"/proc/$1/stat\" 2>/dev/null); then\n"
    "    [ \"$(field22 ${stat##*\"$close\"})\" = \"$2\" ] && kill -KILL \"$1\"\n"
    "  fi\n"
    "  shift 2\n"
    "done\n"
    "exit 0\n";

}  // namespace

// The Windows file names come first, in Windows' order, so a folder laid out like the Windows
// package finds its core here too; "sing-box" is the name the Linux builds ship.
const std::vector<std::string>& core_executable_names() {
  static const std::vector<std::string> names = {"sing-box-x86_64-pc-windows-msvc.exe",
                                                 "sing-box.exe", "sing-box"};
  return names;
}

std::string core_fallback_name() { return "sing-box"; }

std::filesystem::path package_files_dir(const std::filesystem::path& exe_dir) {
  if (exe_dir.empty() || !exe_dir.has_parent_path()) return {};
  return exe_dir.parent_path() / "lib" / "nimbrel";
}

std::filesystem::path running_executable_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : path;
}

Result<std::unique_ptr<ChildProcess>> start_core(const std::filesystem::path& exe,
                                                 const std::filesystem::path& config) {
  // A core nobody could find again after a crash is never started.
  NIMBREL_TRY(record_room(exe.string()));
  pid_t pid;
  UniqueFd output = capture_core_output();
  const int rc = spawn({exe.string(), "run", "-c", config.string()}, pid, -1, output.get());
  output.reset();
  if (rc != 0) return Error{errno_text(rc)};
  auto child = adopt_child(pid);
  if (auto recorded = remember_core(pid, exe.string(), false); !recorded) {
    child->terminate();
    (void)running_cores();
    return Error{recorded.error()};
  }
  return child;
}

namespace {

Error elevated_start_failed(int code) {
  return Error{"提权启动失败(代码 " + std::to_string(code) + ")"};
}

// What asks the user for the rights: pkexec, or nothing when the client already runs as root.
// As with the shell's elevated start, a missing program fails before anyone is asked for consent.
Result<std::optional<std::string>> elevation_program(const std::filesystem::path& exe) {
  if (::access(exe.c_str(), F_OK) != 0) return elevated_start_failed(errno);
  if (::geteuid() == 0) {
    if (::access(exe.c_str(), X_OK) != 0) return elevated_start_failed(errno);
    return std::optional<std::string>();
  }
  auto pkexec = find_in_path("pkexec");
  if (!pkexec) return elevated_start_failed(ENOENT);
  return pkexec;
}

// pkexec asks, then either ends (declined, cancelled, no agent) or becomes the core itself.
// Waits for one or the other, however long the user takes, as the shell's elevated start does.
Status wait_for_answer(pid_t pid, const std::vector<std::string>& core) {
  while (true) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      (void)running_cores();  // drops the record of the start that ended
      return elevated_start_failed(WIFEXITED(status) ? WEXITSTATUS(status)
                                                     : 128 + WTERMSIG(status));
    }
    if (r < 0 && errno != EINTR) return elevated_start_failed(errno);
    if (command_line(pid) == core) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

Status start_core_elevated(const std::filesystem::path& exe, const std::filesystem::path&,
                           std::string_view config_text) {
  NIMBREL_TRY_ASSIGN(const auto asker, elevation_program(exe));
  // The root core takes its configuration on standard input, from a sealed copy of the text
  // connect rendered: the file stays writable by the user, and root never reads it.
  const std::vector<std::string> core = {absolute_program_path(exe), "run", "-c", "stdin"};
  NIMBREL_TRY(record_room(core[0]));
  const UniqueFd input = sealed_input(std::string(config_text));
  if (!input) return elevated_start_failed(errno);
  std::vector<std::string> command;
  if (asker) command.push_back(*asker);
  command.insert(command.end(), core.begin(), core.end());
  pid_t pid;
  const int rc = spawn(command, pid, input.get(), capture_core_output().get());
  if (rc != 0) return elevated_start_failed(rc);
  // Recorded while it asks, so that a quit (which does not wait for this start) or the next run
  // after a crash ends the prompt instead of leaving it to start a root core nobody controls.
  if (auto recorded = remember_core(pid, core[0], true, true); !recorded) {
    // Still asking, it runs as the user, whose kill ends it before any answer can count.
    kill_and_reap(pid);
    (void)running_cores();
    return Error{recorded.error()};
  }
  NIMBREL_TRY(wait_for_answer(pid, core));
  mark_answered(pid);
  return {};
}

// A start still waiting for its answer is no core yet.
bool core_process_listed() {
  for (const auto& core : running_cores()) {
    if (runs_core(command_line(static_cast<pid_t>(core.pid)), core.exe)) return true;
  }
  return false;
}

std::string core_last_error() { return last_core_error_line(); }

uint64_t core_error_count() { return core_error_lines(); }

bool orphaned_core_listed() {
  for (const auto& core : running_cores()) {
    const bool owner_runs =
        core.owner_pid != 0 && core.owner_pid <= INT32_MAX &&
        live_start_time(static_cast<pid_t>(core.owner_pid)) == core.owner_start_time;
    if (!owner_runs) return true;
  }
  return false;
}

void kill_image(const std::string& image) {
  for (const auto& core : running_cores()) {
    if (std::filesystem::path(core.exe).filename() == image) {
      ::kill(static_cast<pid_t>(core.pid), SIGKILL);
    }
  }
}

Status kill_cores_elevated(std::chrono::milliseconds limit) {
  // Already root: the plain kills had every right there is, so elevation adds nothing.
  if (::geteuid() == 0) return {};
  // Only for this client's own cores: no prompt ever to end somebody else's process. A start
  // still asking was ended by the plain kill: it runs as the user until answered.
  std::vector<std::string> command = {"/bin/sh", "-c", kKillRecordedScript, "sh"};
  for (const auto& core : running_cores()) {
    if (runs_core(command_line(static_cast<pid_t>(core.pid)), core.exe)) {
      command.push_back(std::to_string(core.pid));
      command.push_back(std::to_string(core.start_time));
    }
  }
  if (command.size() == 4) return {};
  const auto failed = [](const std::string& why) { return Error{"提权结束失败(" + why + ")"}; };
  const auto pkexec = find_in_path("pkexec");
  if (!pkexec) return failed("代码 " + std::to_string(ENOENT));
  command.insert(command.begin(), *pkexec);
  pid_t pid;
  if (const int rc = spawn(command, pid); rc != 0) return failed("代码 " + std::to_string(rc));
  // The answer is waited for: the caller tells the user whether the core is gone.
  auto answer = wait_bounded(pid, limit);
  if (!answer) {
    // Unanswered: the prompt still runs as the user, and goes. Once answered it is root's and
    // finishes by itself in a moment.
    ::kill(pid, SIGKILL);
    answer = wait_bounded(pid, std::chrono::seconds(2));
    if (!answer) return failed("无应答");
    return failed("等待超时");
  }
  if (*answer != 0) return failed("代码 " + std::to_string(*answer));
  return {};
}

}  // namespace nimbrel
