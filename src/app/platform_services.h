#pragma once

#include "app/app.h"

namespace nimbrel {

/// The real operating-system services of this platform.
AppServices make_platform_services();

}  // namespace nimbrel
