// The elevated start on POSIX refuses a missing core, which needs no core to test. As root the
// pkexec road is taken by a child process that gives up root first.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/core_process.h"

namespace nimbrel {
namespace {

namespace fs = std::filesystem;

constexpr char kNotFound[] = "提权启动失败(代码 2)";

// 0 when the start failed with kNotFound, 1 when it succeeded, 2 for another error.
int outcome(const Status& started) {
  if (started.ok()) return 1;
  return started.error() == kNotFound ? 0 : 2;
}

TEST(ElevatedStartPosix, MissingCoreFailsBeforeAnyPrompt) {
  const fs::path dir = fs::path(testing::TempDir()) / "nimbrel-elevated-start";
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
  // A stand-in pkexec that leaves a mark when it is run at all.
  const fs::path marker = dir / "pkexec-ran";
  {
    std::ofstream script(dir / "pkexec");
    script << "#!/bin/sh\n: > '" << marker.string() << "'\n";
  }
  fs::permissions(dir / "pkexec", fs::perms::owner_all | fs::perms::others_exec |
                                      fs::perms::others_read | fs::perms::group_exec |
                                      fs::perms::group_read);
  const char* old_path = std::getenv("PATH");
  const std::string saved = old_path ? old_path : "";
  setenv("PATH", dir.c_str(), 1);

  const std::string missing = (dir / "no such folder" / "sing-box").string();
  const std::string config = (dir / "config.json").string();
  // Directly as whoever runs the tests (root: straight start; anyone else: through pkexec).
  EXPECT_EQ(outcome(start_core_elevated(missing, config)), 0);
  if (::geteuid() == 0) {
    // And through pkexec, as an ordinary user.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
      ::_exit(outcome(start_core_elevated(missing, config)));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: reported as started, 2: another error, 3: no setuid";
  }
  setenv("PATH", saved.c_str(), 1);
  EXPECT_FALSE(fs::exists(marker)) << "pkexec was asked to start a program that is not there";
}

}  // namespace
}  // namespace nimbrel
