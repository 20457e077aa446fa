#include "engine/spawn_linux.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <system_error>
#include <thread>

extern char** environ;

namespace nimbrel {
namespace {

class PosixChild final : public ChildProcess {
 public:
  explicit PosixChild(pid_t pid) : pid_(pid) {}
  ~PosixChild() override {
    // Dropping a record ends nothing: the process may still be dying from a kill by name, so it
    // is reaped whenever it goes rather than looked at once.
    if (!reaped_) reap_when_ended(pid_);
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
    kill_and_reap(pid_);
    reaped_ = true;
  }

 private:
  pid_t pid_;
  bool reaped_ = false;
};

// The spawn attributes and file actions, destroyed on every path.
class SpawnSetup {
 public:
  SpawnSetup() {
    attr_ok_ = (error_ = posix_spawnattr_init(&attr_)) == 0;
    if (attr_ok_) files_ok_ = (error_ = posix_spawn_file_actions_init(&files_)) == 0;
  }
  ~SpawnSetup() {
    if (files_ok_) posix_spawn_file_actions_destroy(&files_);
    if (attr_ok_) posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Each step is taken only while every one before it has worked; the first error stays.
  void step(int rc) {
    if (error_ == 0) error_ = rc;
  }
  int error() const { return error_; }
  posix_spawnattr_t* attr() { return &attr_; }
  posix_spawn_file_actions_t* files() { return &files_; }

 private:
  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t files_;
  bool attr_ok_ = false;
  bool files_ok_ = false;
  int error_ = 0;
};

}  // namespace

int spawn(const std::vector<std::string>& args, pid_t& pid, int input, int output) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  SpawnSetup setup;
  if (setup.error() != 0) return setup.error();
  sigset_t none;
  sigemptyset(&none);
  setup.step(posix_spawnattr_setsigmask(setup.attr(), &none));
  setup.step(posix_spawnattr_setflags(setup.attr(), POSIX_SPAWN_SETSIGMASK));
  if (input >= 0) setup.step(posix_spawn_file_actions_adddup2(setup.files(), input, STDIN_FILENO));
  if (output >= 0) {
    setup.step(posix_spawn_file_actions_adddup2(setup.files(), output, STDOUT_FILENO));
    setup.step(posix_spawn_file_actions_adddup2(setup.files(), output, STDERR_FILENO));
  }
  if (setup.error() != 0) return setup.error();
  return ::posix_spawn(&pid, argv[0], setup.files(), setup.attr(), argv.data(), environ);
}

std::unique_ptr<ChildProcess> adopt_child(pid_t pid) { return std::make_unique<PosixChild>(pid); }

void kill_and_reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

void reap_when_ended(pid_t pid) {
  std::thread([pid] {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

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

UniqueFd sealed_input(const std::string& text) {
  UniqueFd fd(::memfd_create("nimbrel-config", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!fd) return {};
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {};
    done += static_cast<size_t>(n);
  }
  if (::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) !=
          0 ||
      ::lseek(fd.get(), 0, SEEK_SET) != 0) {
    return {};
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

std::string absolute_program_path(const std::filesystem::path& exe) {
  std::error_code ec;
  const auto absolute = std::filesystem::absolute(exe, ec);
  return ec ? exe.string() : absolute.string();
}

}  // namespace nimbrel
