#include "app/client_settings.h"
#include "app/commands.h"
#include "app/tray_status.h"
#include "engine/connection.h"
#include "engine/failover.h"
#include "engine/status_monitor.h"

namespace nimbrel::commands {

CommandResult connect(App& app, const NodeInfo& node, bool picked_automatically) {
  // Before anything else: such a node is never written, started or logged as connecting.
  if (!node.unsupported.empty()) return Error{node.unsupported};
  NIMBREL_TRY_ASSIGN(
      const NodeInfo connected,
      connect_with_failover(app.engine(), node, picked_automatically,
                            [&app](const std::string& text) { post_notice(app, text); }));
  if (node_id(connected) == node_id(node)) return nullptr;
  return node_to_json(connected);
}

CommandResult take_notices(App& app) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  auto notices = app.state.notices.lock();
  for (auto& text : *notices) out.push_back(std::move(text));
  notices->clear();
  return out;
}

CommandResult disconnect(App& app) {
  NIMBREL_TRY(stop_connection(app.engine()));
  return nullptr;
}

namespace {

// From the connected node's first check without an answer until the client is on another node,
// unless it stays where it is: the page says so meanwhile.
bool switching_away(App& app, const StatusRecord& record) {
  if (!record.no_answer || !auto_switch_enabled(app)) return false;
  const std::optional<NodeInfo> node = *app.state.current_node.lock();
  return !(node && *app.state.kept_dead_node.lock() == node);
}

}  // namespace

// The tray follows every poll, so its line never lags the page's.
CommandResult status(App& app) {
  StatusRecord record = poll_status(app.engine());
  record.switching = switching_away(app, record);
  update_tray_status(app, record.connected, record.node_name, record.down_speed, record.up_speed);
  return status_to_json(record);
}

CommandResult set_autostart(App& app, bool enabled) {
  NIMBREL_TRY(app.services.system.set_autostart(enabled));
  return nullptr;
}

CommandResult get_autostart(App& app) {
  NIMBREL_TRY_ASSIGN(const bool present, app.services.system.read_autostart());
  return present;
}

}  // namespace nimbrel::commands
