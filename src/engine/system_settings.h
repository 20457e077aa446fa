#pragma once
// The system settings the client changes for the user: the system proxy and the start at logon.
// A seam of replaceable functions; the platform side is system_proxy.h and autostart.h.

#include <functional>

#include "common/result.h"
#include "engine/proxy_settings.h"

namespace nimbrel {

struct SystemSettings {
  /// Points the system proxy at the client's listener, or switches it off (set_system_proxy).
  std::function<Status(bool enable)> set_proxy;
  /// The system proxy points exactly at the client's listener.
  std::function<bool()> proxy_is_ours;
  /// The proxy values the client touches and those the user sets beside them.
  std::function<Result<ProxySettings>()> read_proxy;
  /// Writes values as read_proxy gave them.
  std::function<Status(const ProxySettings& settings)> restore_proxy;
  /// The values set_proxy(true) writes, in read_proxy's form.
  ProxySettings own_proxy;
  /// Adds or removes the client's start at logon.
  std::function<Status(bool enabled)> set_autostart;
  /// Whether that start is registered.
  std::function<Result<bool>()> read_autostart;
};

/// The real system settings of this platform.
SystemSettings make_system_settings();

}  // namespace nimbrel
