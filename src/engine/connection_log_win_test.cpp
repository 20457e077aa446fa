// connect.log on Windows: lines go in with append-only access, sharing the file with everyone.

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/win32.h"
#include "engine/connection_log.h"

namespace nimbrel {
namespace {

// Runs append_connect_log against a real file in a per-process temp directory and compares the raw
// bytes on disk with the expected lines. Each test starts without a log, so the first append also
// covers creating it. The second test keeps another handle open during the append, since a refused
// open would silently drop the line and show up only as missing bytes.
class ConnectionLogWin : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("nimbrel-log-win-" + std::to_string(GetCurrentProcessId()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    log_ = dir_ / L"connect.log";
  }
  void TearDown() override {
    // The error_code overload keeps a failed cleanup from throwing out of teardown.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::string bytes() const {
    // Binary mode, because text mode would turn "\r\n" into "\n" and hide a stray carriage return.
    std::ifstream in(log_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The caller must close the returned handle.
  HANDLE open_other(DWORD access, DWORD share) const {
    return CreateFileW(log_.c_str(), access, share, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
  }

  std::filesystem::path dir_;
  std::filesystem::path log_;
};

TEST_F(ConnectionLogWin, LinesEndWithALineFeedOnlyAndFollowOneAnother) {
  append_connect_log(log_, "第一次 attempt");
  append_connect_log(log_, "two\nlines");
  EXPECT_EQ(bytes(), "第一次 attempt\ntwo\nlines\n");
  EXPECT_EQ(read_connect_log(log_), "第一次 attempt\ntwo\nlines\n");
}

TEST_F(ConnectionLogWin, AppendsWhileOthersHoldTheFileWithFullSharing) {
  append_connect_log(log_, "before");
  const struct {
    const char* what;
    DWORD access;
  } holders[] = {
      {"a reader", GENERIC_READ},
      {"a writer", GENERIC_WRITE},
      {"a deleter", GENERIC_READ | DELETE},
  };
  // Grows with each holder, so earlier lines are rechecked too: after the first it is "before\na
  // reader\n".
  std::string expected = "before\n";
  for (const auto& holder : holders) {
    SCOPED_TRACE(holder.what);
    HANDLE other =
        open_other(holder.access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    ASSERT_NE(other, INVALID_HANDLE_VALUE) << win::last_os_error().text;
    append_connect_log(log_, holder.what);
    // Closed before bytes() reopens the file, as a plain stream open does not share deletion and
    // could fail against the DELETE holder.
    CloseHandle(other);
    expected += std::string(holder.what) + "\n";
    EXPECT_EQ(bytes(), expected);
  }
}

}  // namespace
}  // namespace nimbrel
