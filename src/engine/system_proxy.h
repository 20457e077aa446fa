#pragma once

#include "common/result.h"

namespace nimbrel {

/// The error when the system took a proxy setting without error but a read afterwards shows it
/// did not keep it.
inline constexpr char kProxyNotTakenText[] =
    "系统代理设置未生效：写入后读回的值不符，请检查桌面设置服务(dconf)是否可用";

/// Points the user's system proxy at the core's HTTP listener 127.0.0.1:10809 (`enable` true) or
/// switches it off, leaving the last server in place (`enable` false). Nothing is saved or
/// restored. The values are read back after the write has been flushed; a write that did not
/// take fails with kProxyNotTakenText. Other errors are the system's text for the failure.
Status set_system_proxy(bool enable);

/// True when the system proxy is switched on and points exactly at 127.0.0.1:10809, as
/// set_system_proxy(true) leaves it; false for anything else, or when it cannot be read.
bool system_proxy_is_ours();

}  // namespace nimbrel
