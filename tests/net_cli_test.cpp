// nimbrel-cli end to end for the network and log commands: a separate process, its own
// environment, the fake service and a listener on 127.0.0.1.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "nimbrel/build_config.h"
#include "support/fake_service.h"
#include "support/paced_server.h"
#include "support/test_files.h"

namespace nimbrel {
namespace {

using nlohmann::json;

/// Runs the runner with `env` in front (shell assignments) and returns its answer lines.
std::vector<json> run_cli(const std::string& env, const std::vector<json>& requests) {
  // Requests reach the child through a file on its stdin, because popen gives a stream in one
  // direction only. That also rules out a deadlock where each side waits on a full pipe.
  const std::string input = testing::temp_file_for_this_test("net_cli_input");
  {
    // The inner block closes the stream, and so flushes it, before the shell opens the same file;
    // otherwise the child could read a cut input.
    std::ofstream out(input, std::ios::binary);
    for (const auto& r : requests) out << r.dump() << "\n";
  }
  // `env` is spliced in without quotes so that the shell splits it into separate assignments; a
  // caller must quote its own values.
  const std::string command = "env " + env + " '" + NIMBREL_CLI_PATH + "' < '" + input + "'";
  std::vector<json> answers;
  FILE* pipe = popen(command.c_str(), "r");
  // No process means no answers: the callers assert the count before they index, so this ends as a
  // failed test.
  if (!pipe) return answers;
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  // pclose waits for the child and gives its wait status, so a crash or a non-zero exit fails the
  // test even when all answers were printed.
  EXPECT_EQ(pclose(pipe), 0);
  std::istringstream lines(text);
  // json::parse throws on anything that is not JSON, so a stray line on stdout fails the test too.
  for (std::string line; std::getline(lines, line);) answers.push_back(json::parse(line));
  return answers;
}

TEST(CliNetwork, FetchUserInfoPingAndLog) {
  testing::FakeService service(false);
  // One path serves both commands: fetch_nodes_cmd takes the body and user_info the header.
  service.set("/sub", {200,
                       "proxies:\n  - {name: A, type: ss, server: 10.0.0.2, port: 8388, "
                       "password: p, cipher: aes-128-gcm}\n",
                       {{"subscription-userinfo", "upload=10; total=99"}}});
  const std::string url = service.origin() + "/sub";

  const auto config_home =
      std::filesystem::path(::testing::TempDir()) / ("nimbrel-cli-" + std::to_string(getpid()));
  std::filesystem::remove_all(config_home);
  // The child learns of the folder through XDG_CONFIG_HOME alone and keeps its files under kAppId
  // inside it, so the log written here is the one read_log returns.
  const auto data_dir = config_home / build_config::kAppId;
  std::filesystem::create_directories(data_dir);
  std::ofstream(data_dir / "connect.log", std::ios::binary) << "line 1\nline 2\n";

  // A dead proxy in the environment must not matter.
  const std::string env = "XDG_CONFIG_HOME='" + config_home.string() +
                          "' HTTP_PROXY=http://127.0.0.1:9 http_proxy=http://127.0.0.1:9"
                          " ALL_PROXY=http://127.0.0.1:9";
  const auto answers = run_cli(
      env,
      {
          {{"cmd", "fetch_nodes_cmd"}, {"args", {{"url", url}}}},
          {{"cmd", "user_info"}, {"args", {{"url", url}}}},
          {{"cmd", "fetch_nodes_cmd"}, {"args", {{"url", service.origin() + "/missing"}}}},
          {{"cmd", "ping_node"}, {"args", {{"server", "127.0.0.1"}, {"port", service.port()}}}},
          {{"cmd", "ping_node"}, {"args", {{"server", "no-such-host..invalid"}, {"port", 1}}}},
          {{"cmd", "read_log"}},
          {{"cmd", "clear_log"}},
          {{"cmd", "read_log"}},
      });
  ASSERT_EQ(answers.size(), 8u);
  ASSERT_TRUE(answers[0].contains("ok")) << answers[0];
  EXPECT_EQ(answers[0]["ok"].size(), 1u);
  EXPECT_EQ(answers[0]["ok"][0]["name"], "A");
  // The header names neither download nor expire; both come back as 0 instead of being left out.
  EXPECT_EQ(answers[1], json::parse(R"({"ok":{"upload":10,"download":0,"total":99,"expire":0}})"));
  EXPECT_EQ(answers[2], json::parse(R"({"err":"http status: 404"})"));
  ASSERT_TRUE(answers[3]["ok"].is_number_unsigned()) << answers[3];
  // 0 is the answer for a node that cannot be reached, as in answers[4], so a reachable one must
  // give at least 1.
  EXPECT_GE(answers[3]["ok"].get<uint64_t>(), 1u) << "the service was reachable";
  EXPECT_EQ(answers[4], json::parse(R"({"ok":0})"));
  // The failed download's own text joins the log after the lines before it.
  EXPECT_EQ(
      answers[5],
      json::parse(R"({"ok":"line 1\nline 2\nsubscription download failed: http status: 404\n"})"));
  EXPECT_EQ(answers[6], json::parse(R"({"ok":null})"));
  EXPECT_EQ(answers[7], json::parse(R"({"ok":"（暂无日志）"})"));
  EXPECT_FALSE(std::filesystem::exists(data_dir / "connect.log"));
  // The two fetches and user_info make three; a ping only opens a connection and sends no request.
  EXPECT_EQ(service.requests().size(), 3u);
}

TEST(CliNetwork, ProbesWithAnIdRunBesideAndNeverHoldOtherCommands) {
  testing::DarkPort dark;
  std::vector<json> requests;
  for (int id = 1; id <= 3; ++id) {
    requests.push_back({{"id", id},
                        {"cmd", "ping_node"},
                        {"args", {{"server", "127.0.0.1"}, {"port", dark.port()}}}});
  }
  requests.push_back({{"cmd", "get_tun_mode"}});
  requests.push_back({{"cmd", "status"}});
  requests.push_back({{"cmd", "get_version"}});
  const auto config_home = std::filesystem::path(::testing::TempDir()) /
                           ("nimbrel-cli-dark-" + std::to_string(getpid()));
  const auto answers = run_cli("XDG_CONFIG_HOME='" + config_home.string() + "'", requests);
  ASSERT_EQ(answers.size(), 6u);
  // The three dark probes wait out their 3 s side by side; the rest is answered meanwhile, in
  // its own order.
  EXPECT_EQ(answers[0], json::parse(R"({"ok":false})"));
  EXPECT_EQ(answers[1]["ok"]["connected"], false);
  EXPECT_EQ(answers[2], json::parse(R"({"ok":"v0.1.0"})"));
  // The probes may end in any order, so their ids are gathered in a set. Three answers with three
  // different ids also prove that each probe was answered exactly once.
  std::set<int> ids;
  for (size_t i = 3; i < 6; ++i) {
    EXPECT_EQ(answers[i]["ok"], 0) << answers[i];
    ids.insert(answers[i]["id"].get<int>());
  }
  EXPECT_EQ(ids, (std::set<int>{1, 2, 3}));
}

}  // namespace
}  // namespace nimbrel
