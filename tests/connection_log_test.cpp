// connect.log on a real file system: the append routine and the two commands.

#include "engine/connection_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/dispatch.h"
#include "support/fake_app_services.h"

namespace nimbrel {
namespace {

class ConnectionLog : public ::testing::Test {
 protected:
  ConnectionLog() {
    // Process id and test name keep test processes running at the same time out of each other's
    // files.
    recording.data_dir = std::filesystem::path(::testing::TempDir()) /
                         ("nimbrel-log-" + std::to_string(getpid()) + "-" +
                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so a directory from an earlier run may still be here.
    std::filesystem::remove_all(recording.data_dir);
    std::filesystem::create_directories(recording.data_dir);
    log = recording.data_dir / "connect.log";
  }

  // The answer has two layers: the outer one is empty for an unknown command, the inner one holds
  // a value or an error. Either failure is recorded, and the placeholder result lets the test run
  // on without reading an absent value.
  nlohmann::ordered_json call(std::string_view command) {
    auto answer = dispatch(app, command, nlohmann::json::object());
    EXPECT_TRUE(answer && *answer) << (answer ? answer->error() : "no command");
    return answer && *answer ? **answer : nlohmann::ordered_json("(failed)");
  }
  // Reads the file directly, so that what was written can be checked apart from what read_log
  // makes of it.
  std::string file_bytes() const {
    std::ifstream in(log, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  testing::FakeAppServices recording;
  App app{recording.services()};
  std::filesystem::path log;
};

TEST_F(ConnectionLog, AppendsLinesInOrderAndReadsThemBack) {
  EXPECT_EQ(call("read_log"), "（暂无日志）");
  append_connect_log(log, "第一次 attempt");
  // A line feed inside the text is kept as it is, and an empty text still adds its own line feed.
  append_connect_log(log, "two\nlines");
  append_connect_log(log, "");
  EXPECT_EQ(file_bytes(), "第一次 attempt\ntwo\nlines\n\n");
  EXPECT_EQ(call("read_log"), "第一次 attempt\ntwo\nlines\n\n");
}

TEST_F(ConnectionLog, ReadAnswersThePlaceholderForEveryReadFailure) {
  std::ofstream(log, std::ios::binary).flush();
  EXPECT_EQ(call("read_log"), "") << "an empty file is not a missing one";
  // The bytes 0xff and 0xfe never occur in UTF-8, so this file can be opened but its content is
  // not valid text.
  std::ofstream(log, std::ios::binary) << "ok\n\xff\xfe\n";
  EXPECT_EQ(call("read_log"), "（暂无日志）");
  std::filesystem::remove(log);
  std::filesystem::create_directory(log);  // a directory where the file should be
  EXPECT_EQ(call("read_log"), "（暂无日志）");
}

TEST_F(ConnectionLog, ClearDeletesAndIgnoresFailures) {
  EXPECT_TRUE(call("clear_log").is_null()) << "nothing to delete";
  append_connect_log(log, "a");
  EXPECT_TRUE(call("clear_log").is_null());
  EXPECT_FALSE(std::filesystem::exists(log));
  EXPECT_EQ(call("read_log"), "（暂无日志）");
  append_connect_log(log, "b");
  EXPECT_EQ(call("read_log"), "b\n") << "the next line starts a new file";

  std::filesystem::remove(log);
  // A directory with something in it cannot be removed by a plain single-file delete, so clear_log
  // meets a real failure and must still answer null.
  std::filesystem::create_directories(log / "inside");  // not deletable as a file
  EXPECT_TRUE(call("clear_log").is_null());
}

TEST_F(ConnectionLog, AppendNeverFailsAndNeverCreatesTheDirectory) {
  const auto missing_dir = recording.data_dir / "missing" / "connect.log";
  append_connect_log(missing_dir, "dropped");
  EXPECT_FALSE(std::filesystem::exists(missing_dir.parent_path()));
}

TEST_F(ConnectionLog, TheLogIsTheUsersAlone) {
  append_connect_log(log, "new");
  // The mask leaves just the read, write and execute bits, so the comparison demands exactly read
  // and write for the owner.
  EXPECT_EQ(std::filesystem::status(log).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // One left readable by all by an older version is closed with the next line.
  std::filesystem::permissions(log, std::filesystem::perms::others_read,
                               std::filesystem::perm_options::add);
  append_connect_log(log, "next");
  EXPECT_EQ(std::filesystem::status(log).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(ConnectionLog, StaysSmallKeepingTheNewestWholeText) {
  // Many attempts of ordinary lines, then one attempt with a node name of over a megabyte.
  const std::string line = "connect called: 香港 01 | vless | hk.example.com:443";
  // Each line has about 62 bytes, so the loop writes about 2.5 MB in all.
  for (int i = 0; i < 40000; ++i) append_connect_log(log, line + " #" + std::to_string(i));
  EXPECT_LE(std::filesystem::file_size(log), kConnectLogLimit);
  std::string text = call("read_log").get<std::string>();
  EXPECT_EQ(text.substr(0, line.size()), line) << "the kept part starts with a whole line";
  // The 8 bytes after the line are a space, "#", five digits and the line feed.
  EXPECT_EQ(text.substr(text.size() - line.size() - 8), line + " #39999\n");

  std::string name;
  for (int i = 0; i < 400000; ++i) name += "节";  // 1.2 MB of three-byte characters
  // This single line is longer than the limit, so there is no line start to cut at and the cut
  // must fall between two characters of the name.
  append_connect_log(log, "connect called: " + name + "end");
  EXPECT_LE(std::filesystem::file_size(log), kConnectLogLimit);
  text = call("read_log").get<std::string>();
  EXPECT_NE(text, "（暂无日志）") << "the cut fell inside a character";
  EXPECT_EQ(text.substr(text.size() - 4), "end\n");
  append_connect_log(log, "tunnel verified");
  // The offset comes from the text before this append. It finds the same place only if the short
  // line was added without trimming the file again.
  EXPECT_EQ(call("read_log").get<std::string>().substr(text.size() - 4), "end\ntunnel verified\n");
}

TEST(ConnectionLogPart, CutsAtALineElseACharacter) {
  // The text is 8 bytes longer than the part to keep, so the cut lands among the letters and moves
  // on past the next line feed.
  const std::string lines = std::string(kConnectLogKept, 'a') + "\nnewest\n";
  EXPECT_EQ(newest_log_part(lines), "newest\n");
  // Here the last kConnectLogKept bytes begin exactly at a line start, and that line must be kept
  // whole instead of being skipped as if it were cut.
  const std::string at_boundary = std::string(10, 'a') + "\n" + std::string(kConnectLogKept, 'b');
  EXPECT_EQ(newest_log_part(at_boundary), std::string(kConnectLogKept, 'b'));
  std::string characters;
  while (characters.size() < kConnectLogKept + 10) characters += "节";
  const std::string_view kept = newest_log_part(characters);
  EXPECT_LE(kept.size(), kConnectLogKept);
  // A cut inside a three-byte character moves forward to the next whole one, so up to two bytes
  // fewer than allowed are kept.
  EXPECT_EQ(kept.substr(0, 3), "节");
  EXPECT_EQ(newest_log_part("short\n"), "short\n");
  // One long last line: its own final newline does not count as a start.
  const std::string last_line =
      std::string(10, 'a') + "\n" + std::string(kConnectLogKept, 'c') + "\n";
  // The final line feed takes one byte of the kept part, so one "c" fewer fits. Cutting after that
  // line feed would leave nothing.
  EXPECT_EQ(newest_log_part(last_line), std::string(kConnectLogKept - 1, 'c') + "\n");
}

TEST_F(ConnectionLog, AnUnresolvableDataDirectoryIsTheCommandsError) {
  // Replaces the service after the App is built. The command is still found, so the outer answer
  // is present and the error sits in the inner one.
  app.services.app_data_dir = []() -> Result<std::filesystem::path> { return Error{"no home"}; };
  for (const char* command : {"read_log", "clear_log"}) {
    auto answer = dispatch(app, command, nlohmann::json::object());
    ASSERT_TRUE(answer);
    ASSERT_FALSE(*answer);
    EXPECT_EQ(answer->error(), "no home");
  }
}

}  // namespace
}  // namespace nimbrel
