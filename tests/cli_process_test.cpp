// The headless runner as a separate process: one answer line per request line, one state for
// the whole run, exit code 0 at end of input.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "support/test_files.h"

namespace {

struct RunOutput {
  std::string stdout_text;
  int exit_code = -1;
};

RunOutput run_cli(const std::string& input) {
  const std::string input_path = nimbrel::testing::temp_file_for_this_test("cli_input");
  std::ofstream(input_path, std::ios::binary) << input;
  const std::string command = std::string("'") + NIMBREL_CLI_PATH + "' < '" + input_path + "'";
  RunOutput out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.stdout_text.append(buffer, n);
  const int status = pclose(pipe);
  out.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

TEST(CliProcess, KeepsOneStateAndAnswersEveryLine) {
  const auto out = run_cli(
      "{\"cmd\":\"get_tun_mode\"}\n"
      "{\"cmd\":\"set_tun_mode\",\"args\":{\"enabled\":true}}\n"
      "garbage\n"
      "{\"cmd\":\"get_tun_mode\"}\n"
      "{\"cmd\":\"get_version\"}");  // no final line feed: still answered
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_EQ(out.stdout_text,
            "{\"ok\":false}\n"
            "{\"ok\":null}\n"
            "{\"err\":\"malformed request: not JSON\"}\n"
            "{\"ok\":true}\n"
            "{\"ok\":\"v0.1.0\"}\n");
}

TEST(CliProcess, ManyQuickRequestsGetOneAnswerEach) {
  // Reading the next line while an answer is being written must neither repeat nor lose it.
  constexpr int kRequests = 3000;
  std::string input;
  for (int i = 0; i < kRequests; ++i) input += "{\"cmd\":\"get_version\"}\n";
  const auto out = run_cli(input);
  EXPECT_EQ(out.exit_code, 0);
  std::string expected;
  for (int i = 0; i < kRequests; ++i) expected += "{\"ok\":\"v0.1.0\"}\n";
  EXPECT_TRUE(out.stdout_text == expected)
      << std::count(out.stdout_text.begin(), out.stdout_text.end(), '\n') << " lines for "
      << kRequests << " requests";
}

TEST(CliProcess, EmptyInputExitsCleanly) {
  const auto out = run_cli("");
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_EQ(out.stdout_text, "");
}

}  // namespace
