#include "engine/proxy_backup.h"

#include <mutex>

#include "engine/connection_log.h"

namespace nimbrel {
namespace {

// The file and the settings change together: a quit beside a command, a status poll beside a stop.
std::mutex& backup_mutex() {
  static std::mutex mutex;
  return mutex;
}

struct Saved {
  SavedProxy state = SavedProxy::kNone;
  ProxySettings settings;
};

Saved load_saved(const DataFiles& files, const std::filesystem::path& file) {
  const auto text = files.read(file);
  if (!text) return {SavedProxy::kUnreadable, {}};
  if (!*text) return {};
  auto settings = decode_proxy_backup(**text);
  if (!settings) return {SavedProxy::kUnreadable, {}};
  return {SavedProxy::kGood, std::move(*settings)};
}

// Empty settings: nothing of the user's is known, the proxy goes off.
Status put_back(const SystemSettings& system, const ProxySettings& settings) {
  return settings.empty() ? system.set_proxy(false) : system.restore_proxy(settings);
}

}  // namespace

Status switch_on_system_proxy(const SystemSettings& system, const DataFiles& files,
                              const std::filesystem::path& data_dir) {
  const std::lock_guard lock(backup_mutex());
  NIMBREL_TRY_ASSIGN(const ProxySettings before, system.read_proxy());
  const auto file = data_dir / kProxyBackupName;
  Saved saved = load_saved(files, file);
  const SaveAction action = what_to_save(proxy_is_ours(before, system.own_proxy), saved.state);
  if (action != SaveAction::kKeepSaved) {
    saved.settings = action == SaveAction::kSaveCurrent ? before : ProxySettings{};
    if (auto written = files.replace_private(file, encode_proxy_backup(saved.settings)); !written) {
      return Error{kProxyBackupFailedText + written.error()};
    }
  }
  Status on = system.set_proxy(true);
  if (on) return on;
  // Only what the failed switch changed is written back.
  const auto after = system.read_proxy();
  if (after && *after == before) {
    if (action != SaveAction::kKeepSaved) (void)files.remove(file);
  } else if (put_back(system, saved.settings)) {
    (void)files.remove(file);
  }
  return on;
}

GiveBack give_back_system_proxy(const SystemSettings& system, const DataFiles& files,
                                const Result<std::filesystem::path>& data_dir) {
  const std::lock_guard lock(backup_mutex());
  const bool ours = system.proxy_is_ours();
  const auto file = data_dir ? *data_dir / kProxyBackupName : std::filesystem::path();
  const Saved saved = data_dir ? load_saved(files, file) : Saved{};
  GiveBack done{what_to_give_back(ours, saved.state, saved.settings), {}};
  switch (done.action) {
    case GiveBackAction::kLeave:
      return done;
    case GiveBackAction::kLeaveAndDrop:
      (void)files.remove(file);
      return done;
    case GiveBackAction::kRestore:
      done.status = system.restore_proxy(saved.settings);
      if (!done.status) {
        files.append_log(*data_dir / kConnectLogName,
                         kProxyRestoreFailedLine + done.status.error());
      }
      // A proxy left half restored, or still at a listener that is going away, is worse than off.
      if (!done.status && !system.set_proxy(false)) return done;
      break;
    case GiveBackAction::kSwitchOff:
      done.status = system.set_proxy(false);
      // Still pointing at us: the saved settings wait for the next try.
      if (!done.status) return done;
      break;
  }
  if (saved.state != SavedProxy::kNone) (void)files.remove(file);
  return done;
}

}  // namespace nimbrel
