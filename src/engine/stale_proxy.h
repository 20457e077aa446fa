#pragma once
// Start-up's one repair: a system proxy left pointing at this client's listener with nothing
// behind it.

#include <filesystem>

#include "engine/engine_services.h"

namespace nimbrel {

/// The connection log's line when start-up switched such a proxy off.
inline constexpr char kStaleProxyLine[] = "system proxy left on by an earlier run switched off";

/// When the system proxy points exactly at this client's own listener and no core of this
/// client runs, a run that ended without cleaning up (killed, crashed, power lost, a hung
/// logout) left it, and every program that uses the proxy is offline: switch it off and note it
/// in the connection log of `data_dir` (when it resolved). A proxy pointing anywhere else is the
/// user's own and is never touched. True when it was switched off.
bool clear_stale_system_proxy(const EngineServices& os,
                              const Result<std::filesystem::path>& data_dir);

}  // namespace nimbrel
