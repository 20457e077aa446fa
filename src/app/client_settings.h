#pragma once
// The client's own settings that must hold with the window closed, kept in the data folder.

#include <string>

#include "app/app.h"
#include "common/result.h"
#include "engine/tun_dns.h"

namespace nimbrel {

inline constexpr char kSettingsFileName[] = "settings.json";
/// The start of the error when the file could not be written; the system's reason follows.
inline constexpr char kSettingsNotSavedText[] = "无法保存设置(settings.json)：";

/// Whether the client leaves a dead node for another by itself: on unless the user turned it off
/// (also when the file is missing or unreadable). Read on every call.
bool auto_switch_enabled(App& app);
Status save_auto_switch(App& app, bool enabled);

/// The resolvers of TUN mode ("dns_direct", "dns_remote"): the user's, or the defaults for a
/// missing or unusable value. Read on every call.
TunDns tun_dns_settings(App& app);
/// Keeps both after checking them; a bad one is refused with its text and nothing is saved.
Status save_tun_dns(App& app, const TunDns& dns);

/// Keeps a notice of what the client did by itself until the page takes it.
void post_notice(App& app, std::string text);

}  // namespace nimbrel
