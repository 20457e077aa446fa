// The data folder must be the user's alone, and its files are never written through links.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine/app_dirs.h"
#include "engine/connection_log.h"
#include "engine/private_file.h"

namespace nimbrel {
namespace {

namespace fs = std::filesystem;

// Returns an empty string when the file cannot be opened, so a comparison with expected text then
// fails.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class DataDirPosix : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps simultaneous runs apart; the removal that follows clears leftovers of
    // an earlier process with the same id.
    root_ = fs::path(testing::TempDir()) / ("nimbrel-data-dir-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(DataDirPosix, OnlyAFolderOfTheUsersAloneIsTaken) {
  const fs::path own = root_ / "own";
  ASSERT_TRUE(create_app_data_dir(own).ok()) << "a new folder is the user's";
  // Mode 0755: others may read and enter but not write, and only the write bits of group and
  // others lead to a refusal.
  fs::permissions(own, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
  EXPECT_TRUE(check_app_data_dir(own).ok()) << "readable by others is the connect's to narrow";

  const fs::path open_to_all = root_ / "open";
  fs::create_directories(open_to_all);
  // Set explicitly because the umask would normally strip write bits from a newly created
  // directory.
  fs::permissions(open_to_all, fs::perms::all);
  const fs::path link = root_ / "link";
  // The target is the folder that was just accepted, so a refusal can only be due to the link
  // itself, which lstat does not follow.
  fs::create_directory_symlink(own, link);
  const struct {
    fs::path dir;
    const char* why;
  } refused[] = {{open_to_all, "其他用户可写入"}, {link, "它是符号链接"}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.dir.string());
    // Creating a directory that already exists is no error, so both cases get as far as the
    // ownership and mode check.
    const Status checked = create_app_data_dir(c.dir);
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(checked.error(), kUnsafeDataDirText + c.dir.string() + "（" + c.why + "）");
  }
  // Giving a folder to another user normally takes root, so this part is skipped for ordinary
  // accounts. Any owner other than the effective user would do.
  if (::geteuid() == 0) {
    const fs::path others = root_ / "others";
    fs::create_directories(others);
    ASSERT_EQ(::chown(others.c_str(), 65534, 65534), 0);
    const Status checked = check_app_data_dir(others);
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(checked.error(), kUnsafeDataDirText + others.string() + "（它属于其他用户）");
  }
}

TEST_F(DataDirPosix, AFileNameThatIsALinkIsNeverWrittenThrough) {
  // config.json, the record and the log, each a link to a file of the user's elsewhere.
  const fs::path profile = root_ / "profile";
  { std::ofstream(profile) << "export PATH\n"; }
  // All three links lead to the same file, so one comparison at the end covers the three ways of
  // writing.
  for (const char* name : {"config.json", "core.pids", "connect.log"}) {
    SCOPED_TRACE(name);
    fs::create_symlink(profile, root_ / name);
  }
  // This writer must fail on a link, whereas the replacing one below succeeds by putting a regular
  // file under the name.
  EXPECT_FALSE(write_private_file(root_ / "config.json", "{}").ok());
  EXPECT_TRUE(replace_private_file(root_ / "core.pids", "1 2 2f child 3 4\n").ok())
      << "the link itself is replaced";
  EXPECT_FALSE(fs::is_symlink(root_ / "core.pids"));
  // The call's result is not checked; the unchanged profile is the evidence that nothing went
  // through the link.
  append_connect_log(root_ / "connect.log", "connect called");
  EXPECT_EQ(slurp(profile), "export PATH\n");
}

// settings.json and config.json: a write the system stops half way (here the file-size limit,
// whose signal kills the writer as a crash would) leaves the old content whole.
TEST_F(DataDirPosix, AWriteKilledHalfWayLeavesTheOldContent) {
  const std::string old_content = "{\"tun_mode\": false}\n";
  const std::string new_content(64 * 1024, 'x');
  for (const char* name : {"settings.json", "config.json"}) {
    SCOPED_TRACE(name);
    const fs::path file = root_ / name;
    ASSERT_TRUE(write_private_file(file, old_content).ok());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const rlimit limit{4096, 4096};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      (void)write_private_file(file, new_content);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "the writer was not killed";
    EXPECT_EQ(slurp(file), old_content);
    EXPECT_TRUE(write_private_file(file, new_content).ok()) << "a leftover never blocks the next";
    EXPECT_EQ(slurp(file).size(), new_content.size());
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
}

}  // namespace
}  // namespace nimbrel
