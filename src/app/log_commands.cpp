#include "app/commands.h"
#include "engine/connection_log.h"

namespace nimbrel::commands {

CommandResult read_log(App& app) {
  auto dir = app.services.app_data_dir();
  if (!dir) return Error{dir.error()};
  return read_connect_log(*dir / kConnectLogName);
}

CommandResult clear_log(App& app) {
  auto dir = app.services.app_data_dir();
  if (!dir) return Error{dir.error()};
  clear_connect_log(*dir / kConnectLogName);
  return nullptr;
}

}  // namespace nimbrel::commands
