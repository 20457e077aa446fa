#pragma once

#include "common/result.h"
#include "engine/proxy_settings.h"

namespace nimbrel {

/// The error when the system took a proxy setting without error but a read afterwards shows it
/// did not keep it.
inline constexpr char kProxyNotTakenText[] =
    "系统代理设置未生效：写入后读回的值不符，请检查桌面设置服务(dconf)是否可用";

/// Points the user's system proxy at the core's HTTP listener 127.0.0.1:10809 (`enable` true) or
/// switches it off, leaving the last server in place (`enable` false). The values are read back
/// after the write has been flushed; a write that did not take fails with kProxyNotTakenText. Other
/// errors are the system's text for the failure.
Status set_system_proxy(bool enable);

/// True when the system proxy is switched on and points exactly at 127.0.0.1:10809, as
/// set_system_proxy(true) leaves it; false for anything else, or when it cannot be read.
bool system_proxy_is_ours();

/// The error when settings put back were read back different.
inline constexpr char kProxyNotRestoredText[] = "原有的系统代理设置未能恢复：写入后读回的值不符";

/// The proxy values this client's switch touches and those the user sets beside them (Windows:
/// ProxyEnable, ProxyServer, ProxyOverride, AutoConfigURL; Linux: mode, autoconfig-url,
/// ignore-hosts, http/host, http/port, https/host, https/port), each as text or absent when it is
/// not set. Errors are the system's text.
Result<ProxySettings> read_system_proxy();

/// Writes values as read_system_proxy gave them, absent ones removed, and reads them back: a
/// restore that did not take fails with kProxyNotRestoredText. A name or text it does not know
/// fails before anything is written.
Status restore_system_proxy(const ProxySettings& settings);

/// The values set_system_proxy(true) writes, in read_system_proxy's form.
ProxySettings own_system_proxy_settings();

}  // namespace nimbrel
