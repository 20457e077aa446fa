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

TEST(TrayStatus, TextsAndNoTrayYet) {
  EXPECT_EQ(tray_status_text(true, "Tokyo 01", 1534.2, 88),
            "已连接 · Tokyo 01 · ↓1534.2 ↑88.0 KB/s");
  EXPECT_EQ(tray_status_text(true, "🇯🇵 东京 A", 0, 0.04), "已连接 · 🇯🇵 东京 A · ↓0.0 ↑0.0 KB/s");
  EXPECT_EQ(tray_status_text(false, "Tokyo 01", 5, 5), "未连接");
  FakeOs os;
  App app{AppServices{os.services()}};
  update_tray_status(app, true, "x", 1, 1);  // no tray: nothing happens, nothing breaks
  EXPECT_FALSE(*app.state.tray_menu.lock());
}

}  // namespace
}  // namespace nimbrel
