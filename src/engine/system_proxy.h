#pragma once

#include "common/result.h"

namespace nimbrel {

/// Points the user's system proxy at the core's HTTP listener 127.0.0.1:10809 (`enable` true) or
/// switches it off, leaving the last server in place (`enable` false). Nothing is saved or
/// restored. Errors are the system's text for the failure.
Status set_system_proxy(bool enable);

/// True when the system proxy is switched on and points exactly at 127.0.0.1:10809, as
/// set_system_proxy(true) leaves it; false for anything else, or when it cannot be read.
bool system_proxy_is_ours();

}  // namespace nimbrel
