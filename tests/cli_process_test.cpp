// The headless runner as a separate process: one answer line per request line, one state for
// the whole run, exit code 0 at end of input.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/test_files.h"

namespace {

struct RunOutput {
  std::string stdout_text;
  int exit_code = -1;
};

/// `environment` is put before the runner on its command line ("NAME=value ...", for env).
RunOutput run_cli(const std::string& input, const std::string& environment = "") {
  const std::string input_path = nimbrel::testing::temp_file_for_this_test("cli_input");
  std::ofstream(input_path, std::ios::binary) << input;
  const std::string command =
      "env " + environment + " '" + NIMBREL_CLI_PATH + "' < '" + input_path + "'";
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

// The runner's children (the cores, the URL handler) must not inherit a proxy the user's shell
// set: here the child is the handler open_site starts, a script that writes down its environment.
TEST(CliProcess, ItsChildrenSeeNoProxyVariable) {
  const std::filesystem::path dir = nimbrel::testing::temp_file_for_this_test("cli_child");
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "data" / "applications");
  std::filesystem::create_directories(dir / "config");
  const auto script = dir / "write-env.sh";
  const auto written = dir / "child-env.txt";
  std::ofstream(script) << "#!/bin/sh\nenv > '" << written.string() << ".part' && mv '"
                        << written.string() << ".part' '" << written.string() << "'\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  std::ofstream(dir / "data" / "applications" / "nimbrel-test-env.desktop")
      << "[Desktop Entry]\nType=Application\nName=env\nExec=" << script.string()
      << " %u\nMimeType=x-scheme-handler/https;\n";
  std::ofstream(dir / "config" / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/https=nimbrel-test-env.desktop\n";

  std::string environment = "-u DBUS_SESSION_BUS_ADDRESS HOME='" + dir.string() +
                            "' XDG_DATA_HOME='" + (dir / "data").string() + "' XDG_CONFIG_HOME='" +
                            (dir / "config").string() + "' NO_PROXY=127.0.0.1";
  const char* proxy_variables[] = {"HTTP_PROXY",  "HTTPS_PROXY", "http_proxy",
                                   "https_proxy", "ALL_PROXY",   "all_proxy"};
  for (const char* name : proxy_variables) {
    environment += std::string(" ") + name + "=http://127.0.0.1:9";
  }
  const auto out = run_cli("{\"cmd\":\"open_site\",\"args\":{\"url\":\"https://example.test/\"}}\n",
                           environment);
  EXPECT_EQ(out.exit_code, 0);
  ASSERT_EQ(out.stdout_text, "{\"ok\":null}\n");

  // The handler runs on its own, after the runner has answered.
  for (int i = 0; i < 100 && !std::filesystem::exists(written); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::ifstream file(written);
  ASSERT_TRUE(file) << "the handler did not run";
  std::vector<std::string> names;
  for (std::string line; std::getline(file, line);) names.push_back(line.substr(0, line.find('=')));
  EXPECT_NE(std::find(names.begin(), names.end(), "NO_PROXY"), names.end()) << "NO_PROXY stays";
  for (const char* name : proxy_variables) {
    EXPECT_EQ(std::find(names.begin(), names.end(), name), names.end()) << name;
  }
}

}  // namespace
