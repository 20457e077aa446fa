// Starting programs on Linux: the streams given, the exit status waited for within its limit,
// and a sealed input nobody can change.

#include "engine/spawn_linux.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

namespace nimbrel {
namespace {

std::string read_all(int fd) {
  std::string text;
  char buffer[256];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  return text;
}

TEST(SpawnLinux, TheChildReadsTheSealedInputAndWritesToTheGivenOutput) {
  const UniqueFd input = sealed_input("from the client\n");
  ASSERT_TRUE(input) << errno;
  // Sealed: neither a write nor a resize gets through, whoever holds the descriptor.
  EXPECT_EQ(::write(input.get(), "x", 1), -1);
  EXPECT_NE(::ftruncate(input.get(), 0), 0);
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  UniqueFd read_end(ends[0]);
  UniqueFd write_end(ends[1]);
  pid_t pid = 0;
  ASSERT_EQ(spawn({"/bin/sh", "-c", "cat; echo to-stderr >&2; exit 3"}, pid, input.get(),
                  write_end.get()),
            0);
  write_end.reset();
  EXPECT_EQ(read_all(read_end.get()), "from the client\nto-stderr\n");
  EXPECT_EQ(wait_bounded(pid, std::chrono::seconds(10)), 3);
}

TEST(SpawnLinux, AWaitEndsAtItsLimitAndAKillIsReaped) {
  pid_t pid = 0;
  ASSERT_EQ(spawn({"/bin/sleep", "30"}, pid), 0);
  EXPECT_EQ(wait_bounded(pid, std::chrono::milliseconds(100)), std::nullopt);
  kill_and_reap(pid);
  EXPECT_EQ(wait_bounded(pid, std::chrono::milliseconds(100)), -ECHILD) << "reaped already";
}

// Zombie or gone: the state letter in /proc/PID/stat, or nothing once reaped.
std::string process_state(pid_t pid) {
  const int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  const std::string stat = read_all(fd);
  ::close(fd);
  const size_t close = stat.rfind(')');
  return close == std::string::npos ? "" : stat.substr(close + 2, 1);
}

TEST(SpawnLinux, AChildNobodyWatchesIsReapedWhenItEnds) {
  // A dropped record of a child still running, and a child handed over directly: both end
  // later, and neither may stay behind as a zombie.
  pid_t dropped = 0;
  pid_t handed = 0;
  ASSERT_EQ(spawn({"/bin/sleep", "0.3"}, dropped), 0);
  ASSERT_EQ(spawn({"/bin/sleep", "0.3"}, handed), 0);
  adopt_child(dropped).reset();
  reap_when_ended(handed);
  EXPECT_NE(process_state(dropped), "") << "still running when dropped";
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((process_state(dropped) != "" || process_state(handed) != "") &&
         std::chrono::steady_clock::now() < until) {
    ::usleep(20 * 1000);
  }
  EXPECT_EQ(process_state(dropped), "") << "left as a zombie";
  EXPECT_EQ(process_state(handed), "") << "left as a zombie";
}

TEST(SpawnLinux, AMissingProgramIsTheSpawnError) {
  pid_t pid = 0;
  EXPECT_EQ(spawn({"/nonexistent/program"}, pid), ENOENT);
}

}  // namespace
}  // namespace nimbrel
