/*
 * Checks the proxy mode and tray icon commands against a fake system and a fake tray. Saved
 * settings live in FakeOs, so a second App on the same FakeOs acts as the next run and sees just
 * what was saved. HTTP answers are queued before the command that uses them; afterwards the tests
 * read the written config.json, the recorded events and the values the tray was given.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "app/client_settings.h"
#include "app/commands.h"
#include "support/fake_app_services.h"
#include "support/fake_os.h"
#include "support/fake_tray.h"
#include "support/test_nodes.h"

namespace nimbrel {
namespace {

using ::testing::ElementsAre;
using testing::FakeChild;
using testing::FakeOs;
using testing::FakeTray;
using testing::http_answer;

// The route's rules of the config.json last written, as the core reads them.
nlohmann::json written_rules(FakeOs& os) {
  // Indexing adds an empty text when no config was written, and parsing that throws, so a connect
  // has to come first.
  const auto text = os.files[os.data_dir / "config.json"];
  return nlohmann::json::parse(text)["route"]["rules"];
}

bool started_core(const FakeOs& os) {
  return std::any_of(os.events.begin(), os.events.end(),
                     [](const std::string& e) { return e.rfind("start ", 0) == 0; });
}

TEST(ProxyMode, SmartUntilChosenKeptBesideTheOtherSettingsAndMarkedInTheTray) {
  FakeOs os;
  App app{testing::services_keeping_files(os)};
  auto tray = std::make_shared<FakeTray>();
  *app.state.tray_menu.lock() = tray;
  EXPECT_EQ(*commands::get_proxy_mode(app), "smart") << "no file yet";
  // Saved before the mode is, so that the check after the restart can tell whether saving the mode
  // dropped other settings.
  ASSERT_TRUE(save_auto_switch(app, false).ok());

  ASSERT_TRUE(commands::set_proxy_mode(app, "global").ok());
  App restarted{testing::services_keeping_files(os)};
  EXPECT_EQ(*commands::get_proxy_mode(restarted), "global");
  EXPECT_FALSE(auto_switch_enabled(restarted)) << "the other setting is kept";
  EXPECT_THAT(tray->modes, ElementsAre(RoutingMode::kGlobal));
  EXPECT_FALSE(started_core(os)) << "nothing was connected, nothing is started";

  // Names are matched exactly: an empty or capitalised one is refused too, and the error repeats
  // it as given.
  for (const char* wrong : {"fast", "", "Global"}) {
    const auto refused = commands::set_proxy_mode(app, wrong);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), std::string("未知的代理模式：") + wrong);
  }
  EXPECT_EQ(*commands::get_proxy_mode(app), "global");

  // Writes fail from here on. The tray must hear of a mode only after it is saved, so its record
  // keeps the single entry of the earlier change.
  os.write_error = "No space left on device";
  const auto failed = commands::set_proxy_mode(app, "smart");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "无法保存设置(settings.json)：No space left on device");
  EXPECT_THAT(tray->modes, ElementsAre(RoutingMode::kGlobal)) << "an unsaved mode is not shown";
}

TEST(ProxyMode, EveryConnectWritesTheChosenRouting) {
  FakeOs os;
  App app{testing::services_keeping_files(os)};
  const NodeInfo node = testing::ss_test_node("Tokyo 01", "tokyo.example", 8443, "c", "u");
  // Has to be queued before connecting: without an answer to the tunnel check, connect fails, as
  // the end of the next test shows.
  os.http_answers.push_back(http_answer(200, R"({"delay": 40})"));
  ASSERT_TRUE(commands::connect(app, node).ok());
  // Smart routing writes three rules and global routing two, so the count alone tells the modes
  // apart.
  EXPECT_EQ(written_rules(os).size(), 3u) << written_rules(os);

  // Disconnected first, so the new mode can reach config.json only through the second connect.
  ASSERT_TRUE(commands::disconnect(app).ok());
  ASSERT_TRUE(save_proxy_mode(app, RoutingMode::kGlobal).ok());
  os.http_answers.push_back(http_answer(200, R"({"delay": 40})"));
  ASSERT_TRUE(commands::connect(app, node).ok());
  // Compared as parsed JSON: spacing and key order do not matter, but the order of the rules and
  // of the address ranges does.
  EXPECT_EQ(written_rules(os), nlohmann::json::parse(R"([
    {"outbound": "direct", "rule_set": ["geosite-private"]},
    {"ip_cidr": ["10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "127.0.0.0/8",
                 "169.254.0.0/16", "224.0.0.0/4", "fc00::/7", "fe80::/10", "::1/128"],
     "outbound": "direct"}])"));
}

TEST(ProxyMode, ARunningConnectionIsMadeAgainOnItsNodeWithTheNewRouting) {
  FakeOs os;
  App app{testing::services_keeping_files(os)};
  const NodeInfo node = testing::ss_test_node("Tokyo 01", "tokyo.example", 8443, "c", "u");
  os.http_answers.push_back(http_answer(200, R"({"delay": 40})"));
  ASSERT_TRUE(commands::connect(app, node).ok());
  // Forgets the first connect, so the start found below can only belong to the reconnection.
  os.events.clear();

  os.http_answers.push_back(http_answer(200, R"({"delay": 40})"));
  ASSERT_TRUE(commands::set_proxy_mode(app, "global").ok());
  EXPECT_EQ(written_rules(os).size(), 2u) << written_rules(os);
  EXPECT_EQ(*app.state.current_node.lock(), node);
  // The old core went before the new one started.
  const auto terminated = std::find(os.events.begin(), os.events.end(), "terminate 4242");
  const auto started = std::find_if(os.events.begin(), os.events.end(),
                                    [](const std::string& e) { return e.rfind("start ", 0) == 0; });
  // Both events must exist before they are compared: a missing start would be end(), and the order
  // check would then pass by itself.
  ASSERT_NE(terminated, os.events.end());
  ASSERT_NE(started, os.events.end());
  EXPECT_LT(terminated, started);

  // The new routing's tunnel fails: the connection is gone and the page hears why.
  const auto failed = commands::set_proxy_mode(app, "smart");
  // No answer was queued for this change, which is what makes its tunnel check fail.
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "连接失败：隧道不可达，请检查节点或网络");
  EXPECT_FALSE(app.state.current_node.lock()->has_value());
}

TEST(TrayIcon, ShownUntilTurnedOffHiddenAtOnceAndKeptForTheNextRun) {
  FakeOs os;
  App app{testing::services_keeping_files(os)};
  auto tray = std::make_shared<FakeTray>();
  *app.state.tray_menu.lock() = tray;
  EXPECT_EQ(*commands::get_tray_icon(app), true) << "no file yet";
  ASSERT_TRUE(commands::set_tray_icon(app, false).ok());
  EXPECT_THAT(tray->icon_shown, ElementsAre(false));
  App restarted{testing::services_keeping_files(os)};
  EXPECT_EQ(*commands::get_tray_icon(restarted), false);
  ASSERT_TRUE(commands::set_tray_icon(app, true).ok());
  // This App was built before the change and has already answered false, so the new value shows
  // that the setting is read from the file on each call.
  EXPECT_EQ(*commands::get_tray_icon(restarted), true);

  os.write_error = "Read-only file system";
  EXPECT_FALSE(commands::set_tray_icon(app, false).ok());
  EXPECT_THAT(tray->icon_shown, ElementsAre(false, true)) << "an unsaved choice changes nothing";
}

}  // namespace
}  // namespace nimbrel
