#pragma once
// The user's own system proxy settings, saved in the data folder before the client points the
// proxy at its listener and put back when the connection ends, also after a crash.

#include <filesystem>

#include "common/result.h"
#include "engine/data_files.h"
#include "engine/proxy_settings.h"
#include "engine/system_settings.h"

namespace nimbrel {

/// The start of the error when the user's settings could not be saved; the system's reason
/// follows. The proxy is then left as it was: one that could not be given back is never set.
inline constexpr char kProxyBackupFailedText[] = "无法保存原有的系统代理设置，未开启系统代理：";

/// Saves the user's settings as kProxyBackupName in `data_dir` (see what_to_save) and switches the
/// proxy on. Fails with the reading's own error, kProxyBackupFailedText and the reason, or the
/// switch's error; after a failed switch whatever it changed is put back.
Status switch_on_system_proxy(const SystemSettings& system, const DataFiles& files,
                              const std::filesystem::path& data_dir);

/// The connection log's line, before the reason, when the saved settings could not be put back.
inline constexpr char kProxyRestoreFailedLine[] =
    "restoring the user's own proxy settings failed: ";

/// What give_back_system_proxy did; `status` is a failure of the restore or switch-off (after a
/// failed restore the proxy is switched off).
struct GiveBack {
  GiveBackAction action = GiveBackAction::kLeave;
  Status status;
};

/// When the proxy points at the client's own listener, puts the saved settings back or, with none
/// saved (or `data_dir` unresolved), switches it off; one the user set meanwhile stays, and the
/// saved settings are dropped. The file goes once it is given back. A failed restore is noted in
/// the connection log of `data_dir`.
GiveBack give_back_system_proxy(const SystemSettings& system, const DataFiles& files,
                                const Result<std::filesystem::path>& data_dir);

}  // namespace nimbrel
