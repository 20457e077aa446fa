#pragma once

#include <memory>

#include "app/app.h"
#include "app/command_queue.h"
#include "app/connection_guard.h"
#include "engine/system_events.h"

namespace nimbrel {

/// The real operating-system services of this platform.
AppServices make_platform_services();

/// What a program keeps running beside its queue: the client's own watch over the connected node
/// and the wake and network-change listener that prompts it (ended first, as it calls the watch).
struct ProgramWatch {
  std::unique_ptr<ConnectionGuard> guard;
  std::unique_ptr<SystemEvents> wake;
};

/// The start every program (the two desktops and the headless runner) shares once its App and
/// its CommandQueue exist: the proxy variables removed (remove_proxy_variables), so that neither
/// the client's requests nor the cores it starts inherit them; a system proxy an earlier run left
/// pointing at this client with nothing behind it is handed back, the status poll measures latency
/// beside `queue`, and the watch starts. `queue` must go away before `app`, and the watch before
/// `queue`. The error is a variable that would not go; nothing else has started then.
[[nodiscard]] Result<ProgramWatch> start_program(App& app, CommandQueue& queue);

}  // namespace nimbrel
