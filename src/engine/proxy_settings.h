#pragma once
// The user's own system proxy settings as the client saves them before pointing the proxy at its
// listener, and the decisions around giving them back. Platform-free: each platform names its
// values and gives them as text (system_proxy.h).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace nimbrel {

/// One value of the system proxy settings.
struct ProxyValue {
  std::string name;
  /// Absent when the value is not set at all; given back as absent, never as an empty text.
  std::optional<std::string> value;
  bool operator==(const ProxyValue&) const = default;
};

/// A platform's proxy values, in the order it reads and writes them. Empty in a saved file: the
/// proxy is to be switched off on the way back, nothing of the user's is known.
using ProxySettings = std::vector<ProxyValue>;

/// Where the settings are kept while connected, in the data folder.
inline constexpr char kProxyBackupName[] = "proxy-backup.json";

/// The file's text: a small JSON object, absent values as null.
std::string encode_proxy_backup(const ProxySettings& settings);

/// The settings of a file written by encode_proxy_backup; an error for anything else.
Result<ProxySettings> decode_proxy_backup(std::string_view text);

/// True when every value of `own` (the values the client's switch-on writes) is in `now` as it is:
/// the proxy points at the client's listener.
bool proxy_is_ours(const ProxySettings& now, const ProxySettings& own);

/// What is in the data folder before a switch.
enum class SavedProxy { kNone, kGood, kUnreadable };

/// What to save before switching the proxy on.
enum class SaveAction {
  kSaveCurrent,  // the settings found are the user's
  kKeepSaved,    // found pointing at us (an earlier run did not end cleanly): the saved are theirs
  kSaveOff,      // pointing at us and nothing saved: the user's are lost, off is the best guess
};
SaveAction what_to_save(bool current_is_ours, SavedProxy saved);

/// What to do with the proxy when the connection ends (or at start-up after a crash).
enum class GiveBackAction {
  kLeave,         // not ours, nothing saved: nothing to give back
  kLeaveAndDrop,  // not ours: the user changed it meanwhile, and the saved values are stale
  kRestore,       // ours, the user's values saved: put them back
  kSwitchOff,     // ours, nothing (or nothing readable) saved
};
GiveBackAction what_to_give_back(bool current_is_ours, SavedProxy saved,
                                 const ProxySettings& saved_settings);

}  // namespace nimbrel
