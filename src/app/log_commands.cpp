/*
 * Reads or clears the connection log in the application data directory; if that directory cannot
 * be resolved, its error is the answer.
 */
#include "app/commands.h"
#include "engine/connection_log.h"

namespace nimbrel::commands {

CommandResult read_log(App& app) {
  NIMBREL_TRY_ASSIGN(const auto dir, app.services.app_data_dir());
  return read_connect_log(dir / kConnectLogName);
}

CommandResult clear_log(App& app) {
  NIMBREL_TRY_ASSIGN(const auto dir, app.services.app_data_dir());
  clear_connect_log(dir / kConnectLogName);
  return nullptr;
}

}  // namespace nimbrel::commands
