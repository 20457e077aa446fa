/*
 * Turns the tray's choices into the page's own commands, posted to the command queue. The
 * connection is looked at inside the posted work, so a choice acts on the state at its turn, not
 * at the click. Nobody waits for the result, hence the notices. The work refers to app, which must
 * outlive it.
 */
#include "app/tray_actions.h"

#include <string>

#include "app/client_settings.h"
#include "app/commands.h"
#include "engine/connection.h"

namespace nimbrel {

void choose_proxy_mode_from_tray(App& app, CommandQueue& queue, RoutingMode mode) {
  queue.post([&app, mode] {
    const auto done = commands::set_proxy_mode(app, std::string(routing_mode_name(mode)));
    if (!done) post_notice(app, "设置失败: " + done.error());
  });
}

namespace {

// The texts say what failed by themselves ("连接失败：隧道不可达…", "代理核心已退出：…").
void notice_failure(App& app, const CommandResult& done) {
  if (!done) post_notice(app, done.error());
}

}  // namespace

void toggle_connection_from_tray(App& app, CommandQueue& queue) {
  queue.post([&app] {
    if (app.state.current_node.lock()->has_value()) {
      notice_failure(app, commands::disconnect(app));
      return;
    }
    const auto fastest = app.state.ranking.lock()->next_fastest(NodeInfo{}, 1);
    // Empty when no node has answered a probe; the request then does nothing.
    if (fastest.empty()) return;
    notice_failure(app, commands::connect(app, fastest.front(), true));
  });
}

void choose_node_from_tray(App& app, CommandQueue& queue, NodeInfo node) {
  // The node moves into the posted work because the parameter is gone by the time that runs.
  queue.post([&app, node = std::move(node)] {
    if (app.state.current_node.lock()->has_value()) {
      // No new core while the old one lives.
      const auto stopped = commands::disconnect(app);
      if (!stopped) return notice_failure(app, stopped);
    }
    notice_failure(app, commands::connect(app, node));
  });
}

}  // namespace nimbrel
