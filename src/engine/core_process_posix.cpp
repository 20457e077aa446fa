// Linux: the core runs as "sing-box"; the process table is /proc, a kill is SIGKILL and
// elevation goes through pkexec (or nothing at all when the client already runs as root).

#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>

#include "engine/core_process.h"
#include "engine/os_error.h"

extern char** environ;

namespace nimbrel {
namespace {

// The kernel keeps 15 bytes of a process name.
constexpr size_t kCommLength = 15;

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

struct ProcessEntry {
  pid_t pid;
  std::string name;
};

// Live processes from /proc. Zombies are left out: they no longer run and cannot be killed.
std::vector<ProcessEntry> list_processes() {
  std::vector<ProcessEntry> out;
  DIR* dir = ::opendir("/proc");
  if (!dir) return out;
  while (const dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "PID (NAME) STATE ..." where NAME may itself hold spaces and parentheses.
    const size_t open = line.find('(');
    const size_t close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open ||
        close + 2 >= line.size()) {
      continue;
    }
    const char state = line[close + 2];
    if (state == 'Z' || state == 'X' || state == 'x') continue;
    out.push_back({static_cast<pid_t>(pid), line.substr(open + 1, close - open - 1)});
  }
  ::closedir(dir);
  return out;
}

bool is_core_image(const std::string& process_name, const std::string& image) {
  return process_name == image.substr(0, kCommLength);
}

// Starts `args` (args[0] is the program path) with a clean signal mask and the inherited
// environment. Returns the spawn error number on failure.
int spawn(const std::vector<std::string>& args, pid_t& pid) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  const int rc = ::posix_spawn(&pid, argv[0], nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  return rc;
}

// Runs `args` and waits for it. Returns the exit status, or the spawn error as a negative errno.
int spawn_and_wait(const std::vector<std::string>& args) {
  pid_t pid;
  if (const int rc = spawn(args, pid); rc != 0) return -rc;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -errno;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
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

// The command runs in the background of a short-lived shell that exits at once, so the
// started process is adopted by init (or the nearest subreaper) and never needs waiting for.
// Arguments travel as positional parameters, never as shell text.
int start_detached(const std::vector<std::string>& command) {
  std::vector<std::string> args = {"/bin/sh", "-c", "\"$0\" \"$@\" </dev/null &"};
  args.insert(args.end(), command.begin(), command.end());
  return spawn_and_wait(args);
}

}  // namespace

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
  pid_t pid;
  if (const int rc = spawn({exe.string(), "run", "-c", config.string()}, pid); rc != 0) {
    return Error{errno_text(rc)};
  }
  return std::unique_ptr<ChildProcess>(std::make_unique<PosixChild>(pid));
}

Status start_core_elevated(const std::string& exe, const std::string& config) {
  const auto failed = [](int code) {
    return Error{"提权启动失败(代码 " + std::to_string(code) + ")"};
  };
  // As with the shell's elevated start, a missing program fails before anyone is asked for
  // consent; pkexec runs detached, so its own failure would never come back here.
  if (::access(exe.c_str(), F_OK) != 0) return failed(errno);
  std::vector<std::string> command;
  if (::geteuid() == 0) {
    if (::access(exe.c_str(), X_OK) != 0) return failed(errno);
  } else {
    const auto pkexec = find_in_path("pkexec");
    if (!pkexec) return failed(ENOENT);
    command.push_back(*pkexec);
  }
  // pkexec wants an absolute program path.
  std::error_code ec;
  const auto absolute = std::filesystem::absolute(exe, ec);
  command.push_back(ec ? exe : absolute.string());
  command.insert(command.end(), {"run", "-c", config});
  const int rc = start_detached(command);
  if (rc != 0) return failed(rc < 0 ? -rc : rc);
  return {};
}

bool core_process_listed() {
  for (const auto& process : list_processes()) {
    if (process.name.find("sing-box") != std::string::npos) return true;
  }
  return false;
}

void kill_image(const std::string& image) {
  const pid_t self = ::getpid();
  for (const auto& process : list_processes()) {
    if (process.pid != self && is_core_image(process.name, image)) ::kill(process.pid, SIGKILL);
  }
}

void kill_cores_elevated() {
  // Already root: the plain kills had every right there is, so elevation adds nothing.
  if (::geteuid() == 0) return;
  const auto pkexec = find_in_path("pkexec");
  if (!pkexec) return;
  std::vector<std::string> command = {*pkexec, "/bin/kill", "-KILL"};
  for (const auto& process : list_processes()) {
    for (const auto& image : core_executable_names()) {
      if (is_core_image(process.name, image)) {
        command.push_back(std::to_string(process.pid));
        break;
      }
    }
  }
  if (command.size() > 3) start_detached(command);
}

}  // namespace nimbrel
