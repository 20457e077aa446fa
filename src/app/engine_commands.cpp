/*
 * Command bodies that pass work to the connection engine. An engine error is returned as the
 * answer; success gives null, or the value that was asked for.
 */
#include "app/commands.h"
#include "app/tray_status.h"
#include "engine/connection.h"
#include "engine/status_monitor.h"

namespace nimbrel::commands {

CommandResult connect(App& app, const NodeInfo& node) {
  NIMBREL_TRY(connect_node(app.engine(), node));
  return nullptr;
}

CommandResult disconnect(App& app) {
  NIMBREL_TRY(stop_connection(app.engine()));
  return nullptr;
}

// The tray follows every poll, so its line never lags the page's.
CommandResult status(App& app) {
  // One record feeds both the tray and the answer, so the two cannot show different states of the
  // same poll.
  const StatusRecord record = poll_status(app.engine());
  update_tray_status(app, record.connected, record.node_name, record.down_speed, record.up_speed);
  return status_to_json(record);
}

CommandResult set_autostart(App& app, bool enabled) {
  NIMBREL_TRY(app.services.engine.set_autostart(enabled));
  return nullptr;
}

CommandResult get_autostart(App& app) {
  NIMBREL_TRY_ASSIGN(const bool present, app.services.engine.get_autostart());
  return present;
}

}  // namespace nimbrel::commands
