#include "engine/stale_proxy.h"

#include "engine/connection_log.h"

namespace nimbrel {

bool clear_stale_system_proxy(const EngineServices& os,
                              const Result<std::filesystem::path>& data_dir) {
  if (!os.system_proxy_is_ours() || os.core_process_listed()) return false;
  if (!os.set_system_proxy(false)) return false;
  if (data_dir) os.append_log(*data_dir / kConnectLogName, kStaleProxyLine);
  return true;
}

}  // namespace nimbrel
