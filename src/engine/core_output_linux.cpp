#include "engine/core_output_linux.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "engine/app_dirs.h"
#include "engine/connection_log.h"
#include "engine/core_process.h"

namespace nimbrel {
namespace {

// What the reader of the running core's output found; one core's at a time.
struct CoreOutput {
  std::mutex lock;
  std::condition_variable done;
  int readers = 0;
  std::string last_error;
  uint64_t errors = 0;  // error lines of every core so far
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
void read_core_output(UniqueFd fd, std::filesystem::path log) {
  std::string pending;
  char buffer[4096];
  const auto take = [&](const std::string& raw) {
    const std::string line = plain_line(raw);
    if (line.empty()) return;
    if (!log.empty()) append_connect_log(log, line);
    if (line.find("FATAL") != std::string::npos || line.find("ERROR") != std::string::npos) {
      const std::lock_guard hold(core_output().lock);
      core_output().last_error = line.substr(0, 1000);
      ++core_output().errors;
    }
  };
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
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
  fd.reset();
  const std::lock_guard hold(core_output().lock);
  --core_output().readers;
  core_output().done.notify_all();
}

}  // namespace

UniqueFd capture_core_output() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return {};
  UniqueFd read_end(ends[0]);
  UniqueFd write_end(ends[1]);
  {
    const std::lock_guard hold(core_output().lock);
    core_output().last_error.clear();
    ++core_output().readers;
  }
  std::filesystem::path log;
  if (auto dir = resolve_app_data_dir(); dir && check_app_data_dir(*dir)) log = *dir / kCoreLogName;
  try {
    std::thread(read_core_output, std::move(read_end), std::move(log)).detach();
  } catch (...) {
    const std::lock_guard hold(core_output().lock);
    --core_output().readers;
  }
  return write_end;
}

uint64_t core_error_lines() {
  const std::lock_guard hold(core_output().lock);
  return core_output().errors;
}

std::string last_core_error_line() {
  auto& output = core_output();
  std::unique_lock hold(output.lock);
  // The core has ended: its last lines may still be on their way through the pipe.
  output.done.wait_for(hold, std::chrono::milliseconds(500), [&] { return output.readers == 0; });
  return output.last_error;
}

}  // namespace nimbrel
