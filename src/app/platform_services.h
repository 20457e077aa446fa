#pragma once

#include "app/app.h"
#include "app/command_queue.h"

namespace nimbrel {

/// The real operating-system services of this platform.
AppServices make_platform_services();

/// The start every program (the two desktops and the headless runner) shares once its App and
/// its CommandQueue exist: a system proxy an earlier run left pointing at this client with
/// nothing behind it is handed back, and the status poll measures latency beside `queue`, which
/// must go away before `app`.
void start_program(App& app, CommandQueue& queue);

}  // namespace nimbrel
