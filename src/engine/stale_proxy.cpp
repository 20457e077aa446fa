#include "engine/stale_proxy.h"

#include "engine/connection_log.h"
#include "engine/core_control.h"
#include "engine/proxy_backup.h"

namespace nimbrel {

bool clear_stale_system_proxy(const EngineHost& host,
                              const Result<std::filesystem::path>& data_dir) {
  const auto log = [&](const std::string& line) {
    if (data_dir) host.files.append_log(*data_dir / kConnectLogName, line);
  };
  if (host.cores.orphan_running()) {
    log(kLeftCoreLine);
    if (auto stopped = kill_core_processes(host.cores, host.clock); !stopped) {
      log(kLeftCoreSurvivedLine + stopped.error());
      return false;
    }
  }
  // A running core's client (another copy, or one mid-connect) owns the proxy and what it saved.
  if (host.cores.ours_running()) return false;
  const GiveBack done = give_back_system_proxy(host.system, host.files, data_dir);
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
      if (host.system.proxy_is_ours()) return false;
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
