#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/commands.h"
#include "app/tray_status.h"
#include "support/fake_os.h"
#include "support/fake_tray.h"
#include "support/test_nodes.h"

namespace nimbrel {
namespace {

using std::chrono::milliseconds;
using ::testing::ElementsAre;
using testing::FakeChild;
using testing::FakeOs;
using testing::FakeTray;
using testing::http_answer;

class StatusCommand : public ::testing::Test {
 protected:
  FakeOs os;
  App app{AppServices{os.services()}};
  std::shared_ptr<FakeTray> tray = std::make_shared<FakeTray>();

  void SetUp() override {
    app.state.core.lock()->child = std::make_unique<FakeChild>(os, 11);
    *app.state.current_node.lock() =
        testing::ss_test_node("Tokyo 01", "tokyo.example", 8443, "c", "u");
    *app.state.traffic.lock() = TrafficSample{0, 0, os.clock - milliseconds(1000)};
    *app.state.tray_menu.lock() = tray;
  }
};

TEST_F(StatusCommand, EveryPollRewritesTheTrayLineAndTooltip) {
  os.http_answers.push_back(http_answer(200, R"({"delay": 40})"));
  os.http_answers.push_back(http_answer(200, R"({"uploadTotal": 2048, "downloadTotal": 1048576})"));
  ASSERT_TRUE(commands::status(app));
  EXPECT_THAT(tray->texts, ElementsAre("已连接 · Tokyo 01 · ↓1024.0 ↑2.0 KB/s"));
  EXPECT_THAT(tray->tooltips, ElementsAre("Nimbrel加速 · 已连接 · Tokyo 01 · ↓1024.0 ↑2.0 KB/s"));

  os.child_state = ChildState::kExited;  // the core died: the next poll says so in the tray
  const auto answer = commands::status(app);
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["connected"], false);
  EXPECT_EQ(tray->texts.back(), "未连接");
  EXPECT_EQ(tray->tooltips.back(), "Nimbrel加速 · 未连接");
}

// The page words a failure plainly; the log keeps the library's own text, without the token an
// address may carry in its path.
TEST(FailureLog, DownloadsAndSignInsThatFailKeepTheirOwnTextInTheLog) {
  FakeOs os;
  App app{AppServices{os.services()}};
  struct Case {
    std::function<CommandResult()> run;
    Result<HttpResponse> answer;
    std::string error;
    std::string line;
  };
  const std::vector<Case> cases = {
      {[&] { return commands::fetch_nodes_cmd(app, "https://sub.example/s/t0ken"); },
       Error{"Could not resolve host: sub.example"}, "Could not resolve host: sub.example",
       "subscription download failed: Could not resolve host: sub.example"},
      {[&] { return commands::fetch_nodes_cmd(app, std::nullopt); }, http_answer(404, ""),
       "http status: 404", "subscription download failed: http status: 404"},
      {[&] { return commands::fetch_nodes_cmd(app, "https://sub.example/s/t0ken"); },
       Error{"redirect from https to http refused: http://x.example/s/t0ken?k=t0ken"},
       "redirect from https to http refused: http://x.example/s/t0ken?k=t0ken",
       "subscription download failed: redirect from https to http refused: http://x.example/…"},
      {[&] { return commands::nb_login(app, "a@b.c", "pw"); }, Error{"Couldn't connect to server"},
       "Couldn't connect to server", "sign-in failed: Couldn't connect to server"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    os.http_answers = {c.answer};
    const auto result = c.run();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.error) << "the page gets the text unchanged";
    ASSERT_FALSE(os.log_lines.empty());
    EXPECT_EQ(os.log_lines.back(), c.line);
  }
  for (const auto& line : os.log_lines) EXPECT_EQ(line.find("t0ken"), std::string::npos) << line;
}

TEST(FailureLog, AddressesAreCutToTheirHost) {
  EXPECT_EQ(without_address_paths("no address"), "no address");
  EXPECT_EQ(without_address_paths("at https://h.example"), "at https://h.example");
  EXPECT_EQ(without_address_paths("https://h.example:8443/s/abc?t=1 and http://g/x"),
            "https://h.example:8443/… and http://g/…");
}

TEST(TrayStatus, TextsAndNoTrayYet) {
  EXPECT_EQ(tray_status_text(true, "Tokyo 01", 1534.2, 88),
            "已连接 · Tokyo 01 · ↓1534.2 ↑88.0 KB/s");
  // Speeds are shown with one decimal, so 0.04 appears as 0.0.
  EXPECT_EQ(tray_status_text(true, "🇯🇵 东京 A", 0, 0.04), "已连接 · 🇯🇵 东京 A · ↓0.0 ↑0.0 KB/s");
  // Without a connection, the node name and speeds are left out even when they are passed.
  EXPECT_EQ(tray_status_text(false, "Tokyo 01", 5, 5), "未连接");
  FakeOs os;
  App app{AppServices{os.services()}};
  update_tray_status(app, true, "x", 1, 1);  // no tray: nothing happens, nothing breaks
  EXPECT_FALSE(*app.state.tray_menu.lock());
}

}  // namespace
}  // namespace nimbrel
