#include "engine/stale_proxy.h"

#include "engine/connection_log.h"
#include "engine/core_control.h"
#include "engine/proxy_backup.h"

namespace nimbrel {

bool clear_stale_system_proxy(const EngineServices& os,
                              const Result<std::filesystem::path>& data_dir) {
  const auto log = [&](const std::string& line) {
    if (data_dir) os.append_log(*data_dir / kConnectLogName, line);
  };
  if (os.orphaned_core_listed()) {
    log(kLeftCoreLine);
    if (auto stopped = kill_core_processes(os); !stopped) {
      log(kLeftCoreSurvivedLine + stopped.error());
      return false;
    }
  }
  // A running core's client (another copy, or one mid-connect) owns the proxy and what it saved.
  if (os.core_process_listed()) return false;
  const GiveBack done = give_back_system_proxy(os, data_dir);
  switch (done.action) {
    case GiveBackAction::kLeave:
      return false;
    case GiveBackAction::kLeaveAndDrop:
      log(kStaleBackupDroppedLine);
      return false;
    case GiveBackAction::kRestore:
      if (done.status) {
        log(kStaleProxyRestoredLine);
        return true;
      }
      // Switched off instead, when that took.
      if (os.system_proxy_is_ours()) return false;
      log(kStaleProxyLine);
      return true;
    case GiveBackAction::kSwitchOff:
      if (!done.status) return false;
      log(kStaleProxyLine);
      return true;
  }
  return false;
}

}  // namespace nimbrel
