#pragma once

#include "common/result.h"

namespace nimbrel {

/// Points the user's system proxy at the core's HTTP listener 127.0.0.1:10809 (`enable` true) or
/// switches it off, leaving the last server in place (`enable` false). Nothing is saved or
/// restored. Errors are the system's text for the failure.
Status set_system_proxy(bool enable);

}  // namespace nimbrel
