/*
 * Checks the menu built from the ranking and the actions behind it, using fakes for the system and
 * the tray. The state test works on the ranking and the recorded node directly. The action test
 * posts to a real command queue and waits for it to empty before looking at the node, the tray's
 * menus and the notices.
 */
#include "app/tray_menu.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/commands.h"
#include "app/tray_actions.h"
#include "support/fake_os.h"
#include "support/fake_tray.h"
#include "support/test_nodes.h"

namespace nimbrel {
namespace {

using testing::FakeOs;
using testing::FakeTray;
using testing::http_answer;

NodeInfo named(const std::string& name, const std::string& server) {
  NodeInfo node = testing::vless_test_node(name, server, 443, "u", "");
  node.flag = "🇯🇵";
  return node;
}

std::vector<std::string> labels(const TrayMenuState& menu) {
  std::vector<std::string> out;
  // The star marks the current node, so one text comparison covers both order and marking.
  for (const auto& entry : menu.nodes) out.push_back((entry.current ? "* " : "") + entry.label);
  return out;
}

// Twelve nodes, each 10 ms slower than the one before; the fourth did not answer.
void rank_twelve(App& app) {
  std::vector<NodeInfo> nodes;
  for (int i = 0; i < 12; ++i)
    nodes.push_back(named("n" + std::to_string(i), "s" + std::to_string(i)));
  auto ranking = app.state.ranking.lock();
  ranking->set_nodes(nodes);
  for (int i = 0; i < 12; ++i) {
    // Node i records 100 - 5i ms: n0 gets 100 and n11 gets 45, the fastest. n3 records 0, which
    // counts as no answer. The port must match the one named() gives, since results are recorded
    // by address.
    ranking->record("s" + std::to_string(i) + ":443", i == 3 ? 0 : 100 - i * 5);
  }
}

TEST(TrayMenuState, TheFastestTenAnsweringNodesAndTheCurrentOneFirst) {
  FakeOs os;
  App app{AppServices{os.services()}};
  TrayMenuState empty = tray_menu_state(app);
  EXPECT_FALSE(empty.connected);
  EXPECT_FALSE(empty.can_connect) << "no list yet: nothing to connect to";
  EXPECT_TRUE(empty.nodes.empty());

  rank_twelve(app);
  const TrayMenuState idle = tray_menu_state(app);
  EXPECT_TRUE(idle.can_connect);
  // Eleven nodes answered and ten fit: n0, the slowest, drops off the end, and n3 is absent
  // because it did not answer.
  EXPECT_THAT(labels(idle), ::testing::ElementsAre("🇯🇵 n11", "🇯🇵 n10", "🇯🇵 n9", "🇯🇵 n8", "🇯🇵 n7",
                                                   "🇯🇵 n6", "🇯🇵 n5", "🇯🇵 n4", "🇯🇵 n2", "🇯🇵 n1"));

  *app.state.current_node.lock() = named("n0", "s0");
  const TrayMenuState connected = tray_menu_state(app);
  EXPECT_TRUE(connected.connected);
  // The current node is left out of the ranked ones, so ten others still follow it: 1 + 10 = 11.
  ASSERT_EQ(connected.nodes.size(), 11u);
  EXPECT_EQ(labels(connected).front(), "* 🇯🇵 n0");
  EXPECT_EQ(labels(connected).back(), "🇯🇵 n1");

  // The tray follows every change; without a tray nothing breaks.
  refresh_tray_menu(app);
  auto tray = std::make_shared<FakeTray>();
  *app.state.tray_menu.lock() = tray;
  // Disconnecting clears the recorded node and refreshes the menu. The refresh above had no tray
  // to reach, so this is the first menu it receives.
  ASSERT_TRUE(commands::disconnect(app).ok());
  ASSERT_EQ(tray->menus.size(), 1u);
  EXPECT_FALSE(tray->menus.back().connected);
}

// Waits until the queue has run everything posted.
void drain(CommandQueue& queue) {
  while (queue.busy()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(TrayActions, ConnectTakesTheFastestNodeDisconnectEndsItAndANodeChoiceMovesTheConnection) {
  FakeOs os;
  App app{AppServices{os.services()}};
  auto tray = std::make_shared<FakeTray>();
  *app.state.tray_menu.lock() = tray;
  rank_twelve(app);
  // Declared last and so destroyed first, while the app its work refers to still exists.
  CommandQueue queue;

  os.http_answers.push_back(http_answer(200, R"({"delay": 40})"));
  EXPECT_EQ(*commands::get_current_node(app), nullptr);
  toggle_connection_from_tray(app, queue);
  // The action only posts its work; without the wait, the checks below would race with it.
  drain(queue);
  // If connecting failed, value_or gives an empty name and a plain mismatch instead of reading an
  // empty optional.
  EXPECT_EQ(app.state.current_node.lock()->value_or(NodeInfo{}).name, "n11");
  // What the page reads when the window comes back.
  EXPECT_EQ((*commands::get_current_node(app))["name"], "n11");
  EXPECT_TRUE(tray->menus.back().connected) << "the icon shows the connection";

  // Each connect uses up one answer for its tunnel check; the disconnect that comes before this
  // one needs none.
  os.http_answers.push_back(http_answer(200, R"({"delay": 40})"));
  choose_node_from_tray(app, queue, named("n5", "s5"));
  drain(queue);
  EXPECT_EQ(app.state.current_node.lock()->value_or(NodeInfo{}).name, "n5");

  // The same action now disconnects, because a node is recorded.
  toggle_connection_from_tray(app, queue);
  drain(queue);
  EXPECT_FALSE(app.state.current_node.lock()->has_value());
  EXPECT_FALSE(tray->menus.back().connected);

  // A node whose tunnel fails: the page hears why.
  choose_node_from_tray(app, queue, named("n7", "s7"));
  // No answer was queued for this node, so its tunnel check fails and the error becomes the only
  // notice.
  drain(queue);
  auto notices = app.state.notices.lock();
  ASSERT_EQ(notices->size(), 1u);
  EXPECT_EQ(notices->front(), "连接失败：隧道不可达，请检查节点或网络");
}

}  // namespace
}  // namespace nimbrel
