#include "engine/stale_proxy.h"

#include "engine/connection_log.h"
#include "engine/core_control.h"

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
  if (!os.system_proxy_is_ours() || os.core_process_listed()) return false;
  if (!os.set_system_proxy(false)) return false;
  log(kStaleProxyLine);
  return true;
}

}  // namespace nimbrel
