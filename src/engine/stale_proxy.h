#pragma once
// Start-up's repair of what an earlier run that did not end cleanly left behind: its core still
// running, and the system proxy pointing at this client's listener.

#include <filesystem>

#include "common/result.h"
#include "engine/engine_context.h"

namespace nimbrel {

/// The connection log's line when start-up switched such a proxy off.
inline constexpr char kStaleProxyLine[] = "system proxy left on by an earlier run switched off";
/// The line when start-up put the user's own settings back in its place.
inline constexpr char kStaleProxyRestoredLine[] =
    "system proxy left on by an earlier run: the user's own settings restored";
/// The line when the saved settings were dropped: the user has set the proxy since.
inline constexpr char kStaleBackupDroppedLine[] =
    "proxy settings saved by an earlier run dropped: the proxy was changed since";
/// The connection log's line when start-up found a core of an earlier run still running.
inline constexpr char kLeftCoreLine[] = "core left running by an earlier run: stopping it";
/// The line, before the reason, when that core could not be stopped.
inline constexpr char kLeftCoreSurvivedLine[] = "core left by an earlier run still runs: ";

/// A run that ended without cleaning up (killed, crashed, power lost, a hung logout) may have left
/// its core running, carrying all traffic while the new window shows nothing connected: a
/// recorded core of this client that still runs with its client gone is stopped (the elevated
/// kill asked for when it needs one); one whose client still runs is that client's. Then, with no
/// core of this client running, a system proxy that points exactly at this client's own listener is
/// given back: the user's own settings saved before the connect put back, or switched off when
/// none were saved. Each step is noted in the connection log of `data_dir` (when it resolved). A
/// proxy pointing anywhere else is the user's own and is never touched (saved settings are then
/// stale and dropped); a core that outlives its kill keeps its proxy and the saved settings, which
/// still work. True when the proxy was given back.
bool clear_stale_system_proxy(const EngineHost& host,
                              const Result<std::filesystem::path>& data_dir);

}  // namespace nimbrel
