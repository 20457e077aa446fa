/*
 * Compares quoted arguments and a whole command line with literal expected text, without asking
 * the system's parser.
 */
#include "common/windows_command_line.h"

#include <gtest/gtest.h>

namespace nimbrel {
namespace {

TEST(WindowsCommandLine, QuotesOnlyWhatNeedsIt) {
  const struct {
    const char* argument;
    const char* quoted;
  } cases[] = {
      {"run", "run"},
      {"", "\"\""},
      {"C:\\Program Files\\Nimbrel\\config.json", "\"C:\\Program Files\\Nimbrel\\config.json\""},
      {"C:\\dir\\", "C:\\dir\\"},
      {"C:\\my dir\\", "\"C:\\my dir\\\\\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"tab\there", "\"tab\there\""},
      {"加速 配置.json", "\"加速 配置.json\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_windows_argument(c.argument), c.quoted) << c.argument;
}

TEST(WindowsCommandLine, ProgramAlwaysQuotedThenArguments) {
  EXPECT_EQ(windows_command_line("C:\\Program Files\\sing-box.exe",
                                 {"run", "-c", "C:\\a b\\config.json"}),
            "\"C:\\Program Files\\sing-box.exe\" run -c \"C:\\a b\\config.json\"");
}

}  // namespace
}  // namespace nimbrel
