#include "engine/proc_reader_linux.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

namespace nimbrel {
namespace {

std::string proc_file(pid_t pid, const char* name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::optional<unsigned long long> live_start_time(pid_t pid) {
  const std::string stat = proc_file(pid, "stat");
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
  const std::string raw = proc_file(pid, "cmdline");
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

bool runs_file_or_hidden(pid_t pid, const std::string& exe) {
  std::error_code ec;
  const auto running = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (ec) return ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted;
  const auto expected = std::filesystem::weakly_canonical(exe, ec);
  return !ec && (running == expected || running.string() == expected.string() + " (deleted)");
}

}  // namespace nimbrel
