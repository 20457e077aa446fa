// The headless runner as a separate process: one answer line per request line, one state for
// the whole run, exit code 0 at end of input.

#include <gtest/gtest.h>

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
  const std::string input_path = nimbrel::temp_file_for_this_test("cli_input");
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

TEST(CliProcess, EmptyInputExitsCleanly) {
  const auto out = run_cli("");
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_EQ(out.stdout_text, "");
}

}  // namespace
