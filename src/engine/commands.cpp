#include "engine/connection.h"
#include "engine/status_monitor.h"
#include "shell/commands.h"

namespace nimbrel::commands {

CommandResult connect(App& app, const NodeInfo& node) {
  if (auto connected = connect_node(app, node); !connected) return Error{connected.error()};
  return nullptr;
}

CommandResult disconnect(App& app) {
  stop_connection(app);
  return nullptr;
}

CommandResult status(App& app) { return status_to_json(poll_status(app)); }

CommandResult set_autostart(App& app, bool enabled) {
  if (auto set = app.services.engine.set_autostart(enabled); !set) return Error{set.error()};
  return nullptr;
}

CommandResult get_autostart(App& app) {
  auto present = app.services.engine.get_autostart();
  if (!present) return Error{present.error()};
  return *present;
}

}  // namespace nimbrel::commands
