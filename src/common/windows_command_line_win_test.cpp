// The quoting read back by the system's own parser.

#include <windows.h>
// After windows.h:
#include <gtest/gtest.h>
#include <shellapi.h>

#include "common/win32.h"
#include "common/windows_command_line.h"

namespace nimbrel {
namespace {

// Splits a line with the system's parser and returns the pieces as UTF-8, the program first.
std::vector<std::string> parse(const std::string& line) {
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(win::wide(line).c_str(), &count);
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(win::narrow(argv[i]));
  // The pointer array and its strings are one allocation, so a single free releases them, after
  // the loop has copied the text out.
  LocalFree(argv);
  return out;
}

TEST(WindowsCommandLineWin, CommandLineToArgvWReadsEveryArgumentBack) {
  const std::string program = "C:\\Program Files\\Nimbrel 加速\\sing-box.exe";
  // The empty argument would vanish if it were not quoted, shifting those after it. The leading
  // backslashes of the share path must stay undoubled, as no quote follows them.
  const std::vector<std::string> tricky = {
      "run",
      "-c",
      "C:\\Users\\张 三\\AppData\\Roaming\\com.nimbrelvpn.client\\config.json",
      "",
      "C:\\trailing\\",
      "C:\\trailing space\\",
      "\\\\server\\share\\a b",
      "quote\"inside",
      "\"",
      "back\\\\\"slashes",
      "tab\tand\nnewline",
      "😀",
  };
  std::vector<std::string> expected = {program};
  expected.insert(expected.end(), tricky.begin(), tricky.end());
  EXPECT_EQ(parse(windows_command_line(program, tricky)), expected);
}

}  // namespace
}  // namespace nimbrel
