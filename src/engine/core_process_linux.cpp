// Linux: the core runs as "sing-box"; the process table is /proc, a kill is SIGKILL and
// elevation goes through pkexec (or nothing at all when the client already runs as root).
// Only cores this client started are ever looked at or ended: each start is recorded (pid, start
// time, executable) in the data folder, and a recorded process counts only while /proc still
// shows that very process running that executable with "run -c". Any other "sing-box" on the
// machine, another user's or a system service, is none of the client's business.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <system_error>
#include <thread>

#include "engine/app_dirs.h"
#include "engine/connection_log.h"
#include "engine/core_process.h"
#include "engine/core_record.h"
#include "engine/os_error.h"
#include "engine/private_file.h"

extern char** environ;

namespace nimbrel {
namespace {

class PosixChild final : public ChildProcess {
 public:
  explicit PosixChild(pid_t pid) : pid_(pid) {}
  ~PosixChild() override {
    // Dropping a record closes nothing on POSIX; reap the process if it is already gone so it
    // does not linger as a zombie.
    if (!reaped_) ::waitpid(pid_, nullptr, WNOHANG);
  }
  PosixChild(const PosixChild&) = delete;
  PosixChild& operator=(const PosixChild&) = delete;

  uint32_t id() const override { return static_cast<uint32_t>(pid_); }

  ChildState poll() override {
    if (reaped_) return ChildState::kExited;
    const pid_t r = ::waitpid(pid_, nullptr, WNOHANG);
    if (r == 0) return ChildState::kRunning;
    if (r == pid_) {
      reaped_ = true;
      return ChildState::kExited;
    }
    return ChildState::kError;
  }

  void terminate() override {
    if (reaped_) return;
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }

 private:
  pid_t pid_;
  bool reaped_ = false;
};

// ---- The record of the cores this client started ----

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The start time of a live process; nothing for a zombie or a process that is gone.
std::optional<unsigned long long> live_start_time(pid_t pid) {
  const std::string stat = read_all("/proc/" + std::to_string(pid) + "/stat");
  // "PID (NAME) STATE f4 ... f22 ..." where NAME may itself hold spaces and parentheses.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return std::nullopt;
  std::istringstream fields(stat.substr(close + 2));
  std::string state;
  fields >> state;
  if (state.empty() || state == "Z" || state == "X" || state == "x") return std::nullopt;
  std::string skip;
  for (int field = 4; field < 22; ++field) fields >> skip;
  unsigned long long start = 0;
  if (!(fields >> start)) return std::nullopt;
  return start;
}

std::vector<std::string> command_line(pid_t pid) {
  const std::string raw = read_all("/proc/" + std::to_string(pid) + "/cmdline");
  std::vector<std::string> args;
  size_t from = 0;
  while (from < raw.size()) {
    const size_t nul = raw.find('\0', from);
    const size_t to = nul == std::string::npos ? raw.size() : nul;
    args.push_back(raw.substr(from, to - from));
    from = to + 1;
  }
  return args;
}

// The core's argument list as the client starts it: "run -c" and a path, or "stdin".
bool runs_core(const std::vector<std::string>& args, const std::string& exe) {
  return args.size() == 4 && args[0] == exe && args[1] == "run" && args[2] == "-c";
}

// An elevated start is recorded before anyone is asked: until the answer the process is pkexec
// (or whatever asks), holding the core's argument list after its own program. A client that ended
// during the prompt leaves the record "asking" for a process that may have become the core since.
bool asks_to_run_core(const std::vector<std::string>& args, const std::string& exe) {
  return args.size() > 4 && args[args.size() - 4] == exe && args[args.size() - 3] == "run" &&
         args[args.size() - 2] == "-c" && args.back() == "stdin";
}

pid_t pid_of(const CoreRecord& core) { return static_cast<pid_t>(core.pid); }

bool same_process(const CoreRecord& a, const CoreRecord& b) {
  return a.pid == b.pid && a.start_time == b.start_time;
}

// The record still names the process it was made for, and that process still runs the core (or,
// for an elevated start, still asks to). /proc/PID/exe cannot be read for a process of root (the
// elevated core); there the argument list, which the client set, and the start time have to do.
bool still_our_core(const CoreRecord& core) {
  if (core.pid > static_cast<uint64_t>(INT32_MAX)) return false;
  if (live_start_time(pid_of(core)) != core.start_time) return false;
  const auto args = command_line(pid_of(core));
  if (core.elevated && asks_to_run_core(args, core.exe)) return true;
  if (!runs_core(args, core.exe)) return false;
  std::error_code ec;
  const auto running =
      std::filesystem::read_symlink("/proc/" + std::to_string(core.pid) + "/exe", ec);
  if (ec) return ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted;
  const auto expected = std::filesystem::weakly_canonical(core.exe, ec);
  return !ec && (running == expected || running.string() == expected.string() + " (deleted)");
}

// None in a data folder that is not the user's alone: its record could name anyone's process.
std::filesystem::path record_path() {
  auto dir = resolve_app_data_dir();
  if (!dir || !check_app_data_dir(*dir)) return {};
  return *dir / kCoreRecordName;
}

// A file of the data folder, never through a link planted in its name; nothing on failure.
std::optional<std::string> read_no_follow(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int code = errno;
      ::close(fd);
      errno = code;
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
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
    if (ec) return Error{os_error_text(ec)};
    return {};
  }
  return replace_private_file(file, encode_core_records(cores));
}

Error record_failed(const std::string& reason) { return Error{kCoreRecordFailedText + reason}; }

// The recorded cores that still run; the others are dropped from the record. An ended elevated
// core started by this process (pkexec was its child and became the core) is reaped on the way;
// a normal child is left to its PosixChild, which must not lose it before its own kill, and a
// start still asking to the start, which reads its exit status.
std::vector<CoreRecord> running_cores() {
  const std::lock_guard lock(record_lock());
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
  std::vector<CoreRecord> running;
  for (const auto& core : recorded) {
    if (still_our_core(core)) {
      running.push_back(core);
    } else if (core.elevated && !core.asking && live_start_time(pid_of(core)) == std::nullopt) {
      ::waitpid(pid_of(core), nullptr, WNOHANG);
    }
  }
  auto& mine = started_here();
  std::erase_if(mine, [&](const CoreRecord& core) {
    return std::none_of(running.begin(), running.end(),
                        [&](const CoreRecord& other) { return same_process(core, other); });
  });
  // Pruning is tidying: a record that cannot be rewritten still names only checked processes.
  if ((lost || running.size() != recorded.size()) && !file.empty()) {
    (void)write_records(file, running);
  }
  return running;
}

// The record can take one more line, checked before anything is started.
Status record_room(const std::string& exe) {
  const std::lock_guard lock(record_lock());
  const auto file = record_path();
  if (file.empty()) return record_failed("数据目录不可用");
  auto cores = running_cores();
  cores.push_back({0, 0, exe, false, false});  // a line no reader takes for a core
  if (auto written = replace_private_file(file, encode_core_records(cores)); !written) {
    return record_failed(written.error());
  }
  return {};
}

Status remember_core(pid_t pid, const std::string& exe, bool elevated, bool asking = false) {
  const std::lock_guard lock(record_lock());
  const auto start = live_start_time(pid);
  if (!start) return {};  // ended already: there is nothing left to end
  auto cores = running_cores();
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

// The elevated start `pid` has its answer: it is the core now.
void mark_answered(pid_t pid) {
  const std::lock_guard lock(record_lock());
  for (auto& core : started_here()) {
    if (pid_of(core) == pid) core.asking = false;
  }
  auto cores = running_cores();
  for (auto& core : cores) {
    if (pid_of(core) == pid) core.asking = false;
  }
  // Should this fail, the file still names the process, as asking, which is ended the same way.
  (void)write_records(record_path(), cores);
}

// Starts `args` (args[0] is the program path) with a clean signal mask and the inherited
// environment, and `input` as standard input when it is not -1. Returns the spawn error number
// on failure.
int spawn(const std::vector<std::string>& args, pid_t& pid, int input = -1, int output = -1) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  if (input >= 0) posix_spawn_file_actions_adddup2(&files, input, STDIN_FILENO);
  if (output >= 0) {
    posix_spawn_file_actions_adddup2(&files, output, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&files, output, STDERR_FILENO);
  }
  const int rc = ::posix_spawn(&pid, argv[0], &files, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attr);
  return rc;
}

// ---- The core's output ----

// What the reader of the running core's output found; one core's at a time.
struct CoreOutput {
  std::mutex lock;
  std::condition_variable done;
  int readers = 0;
  std::string last_error;
};

CoreOutput& core_output() {
  static CoreOutput output;
  return output;
}

// The line without the terminal colours the core may add.
std::string plain_line(const std::string& line) {
  std::string out;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
      i += 2;
      while (i < line.size() && !(line[i] >= '@' && line[i] <= '~')) ++i;
      continue;
    }
    if (line[i] != '\r') out.push_back(line[i]);
  }
  return out;
}

// Copies the core's output, line by line, to the core log (bounded like the connection log) and
// keeps its last error line, until every writer has closed the pipe.
void read_core_output(int fd, std::filesystem::path log) {
  std::string pending;
  char buffer[4096];
  const auto take = [&](const std::string& raw) {
    const std::string line = plain_line(raw);
    if (line.empty()) return;
    if (!log.empty()) append_connect_log(log, line);
    if (line.find("FATAL") != std::string::npos || line.find("ERROR") != std::string::npos) {
      const std::lock_guard hold(core_output().lock);
      core_output().last_error = line.substr(0, 1000);
    }
  };
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<size_t>(n));
    for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
      take(pending.substr(0, end));
      pending.erase(0, end + 1);
    }
    // A line without an end is cut, so no output can grow the client's memory without bound.
    if (pending.size() > 65536) {
      take(pending);
      pending.clear();
    }
  }
  take(pending);
  ::close(fd);
  const std::lock_guard hold(core_output().lock);
  --core_output().readers;
  core_output().done.notify_all();
}

// The write end for a core about to start, whose output a reader thread takes from then on; -1
// when no pipe can be had (the core then writes where the client does).
int capture_core_output() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return -1;
  {
    const std::lock_guard hold(core_output().lock);
    core_output().last_error.clear();
    ++core_output().readers;
  }
  std::filesystem::path log;
  if (auto dir = resolve_app_data_dir(); dir && check_app_data_dir(*dir)) log = *dir / kCoreLogName;
  try {
    std::thread(read_core_output, ends[0], std::move(log)).detach();
  } catch (...) {
    ::close(ends[0]);
    const std::lock_guard hold(core_output().lock);
    --core_output().readers;
  }
  return ends[1];
}

// A sealed in-memory file holding `text`, read from its start: nobody, the user included, can
// change it once made. -1 with errno on failure.
int sealed_input(const std::string& text) {
  const int fd = ::memfd_create("nimbrel-config", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int code = errno;
      ::close(fd);
      errno = code;
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  if (::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0 ||
      ::lseek(fd, 0, SEEK_SET) != 0) {
    const int code = errno;
    ::close(fd);
    errno = code;
    return -1;
  }
  return fd;
}

std::optional<std::string> find_in_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;
    const std::string candidate = dir + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// pkexec wants an absolute program path.
std::string core_path_for(const std::filesystem::path& exe) {
  std::error_code ec;
  const auto absolute = std::filesystem::absolute(exe, ec);
  return ec ? exe.string() : absolute.string();
}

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

// Waits up to `limit` for `pid`; its exit status, or nothing when it still runs.
std::optional<int> wait_bounded(pid_t pid, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (true) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (r < 0 && errno != EINTR) return -errno;
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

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
  const int output = capture_core_output();
  const int rc = spawn({exe.string(), "run", "-c", config.string()}, pid, -1, output);
  if (output >= 0) ::close(output);
  if (rc != 0) return Error{errno_text(rc)};
  auto child = std::make_unique<PosixChild>(pid);
  if (auto recorded = remember_core(pid, exe.string(), false); !recorded) {
    child->terminate();
    (void)running_cores();
    return Error{recorded.error()};
  }
  return std::unique_ptr<ChildProcess>(std::move(child));
}

Status start_core_elevated(const std::filesystem::path& exe, const std::filesystem::path& config) {
  const auto failed = [](int code) {
    return Error{"提权启动失败(代码 " + std::to_string(code) + ")"};
  };
  // As with the shell's elevated start, a missing program fails before anyone is asked for
  // consent.
  if (::access(exe.c_str(), F_OK) != 0) return failed(errno);
  std::optional<std::string> pkexec;
  if (::geteuid() == 0) {
    if (::access(exe.c_str(), X_OK) != 0) return failed(errno);
  } else {
    pkexec = find_in_path("pkexec");
    if (!pkexec) return failed(ENOENT);
  }
  // The root core takes its configuration on standard input, from a sealed copy made before
  // anyone is asked: the file stays writable by the user, and root must not read it after the
  // prompt has been answered.
  const auto text = read_no_follow(config);
  if (!text) return failed(errno != 0 ? errno : EIO);
  NIMBREL_TRY(record_room(core_path_for(exe)));
  const int input = sealed_input(*text);
  if (input < 0) return failed(errno);
  const std::vector<std::string> core = {core_path_for(exe), "run", "-c", "stdin"};
  std::vector<std::string> command;
  if (pkexec) command.push_back(*pkexec);
  command.insert(command.end(), core.begin(), core.end());
  pid_t pid;
  const int output = capture_core_output();
  const int rc = spawn(command, pid, input, output);
  ::close(input);
  if (output >= 0) ::close(output);
  if (rc != 0) return failed(rc);
  // Recorded while it asks, so that a quit (which does not wait for this start) or the next run
  // after a crash ends the prompt instead of leaving it to start a root core nobody controls.
  if (auto recorded = remember_core(pid, core[0], true, true); !recorded) {
    // Still asking, it runs as the user, whose kill ends it before any answer can count.
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    (void)running_cores();
    return Error{recorded.error()};
  }
  // pkexec asks, then either ends (declined, cancelled, no agent) or becomes the core itself.
  // Wait for one or the other, however long the user takes, as the shell's elevated start does.
  while (true) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      (void)running_cores();  // drops the record of the start that ended
      return failed(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
    if (r < 0 && errno != EINTR) return failed(errno);
    if (command_line(pid) == core) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  mark_answered(pid);
  return {};
}

// A start still waiting for its answer is no core yet.
bool core_process_listed() {
  for (const auto& core : running_cores()) {
    if (runs_core(command_line(core.pid), core.exe)) return true;
  }
  return false;
}

std::string core_last_error() {
  auto& output = core_output();
  std::unique_lock hold(output.lock);
  // The core has ended: its last lines may still be on their way through the pipe.
  output.done.wait_for(hold, std::chrono::milliseconds(500), [&] { return output.readers == 0; });
  return output.last_error;
}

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
    if (std::filesystem::path(core.exe).filename() == image) ::kill(core.pid, SIGKILL);
  }
}

Status kill_cores_elevated(std::chrono::milliseconds limit) {
  // Already root: the plain kills had every right there is, so elevation adds nothing.
  if (::geteuid() == 0) return {};
  // Only for this client's own cores: no prompt ever to end somebody else's process. A start
  // still asking was ended by the plain kill: it runs as the user until answered.
  std::vector<std::string> command = {"/bin/sh", "-c", kKillRecordedScript, "sh"};
  for (const auto& core : running_cores()) {
    if (runs_core(command_line(pid_of(core)), core.exe)) {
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
