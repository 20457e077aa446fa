#include "app/program_end.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "engine/connection.h"

namespace nimbrel {

void leave_at_once(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

ProgramEnd::ProgramEnd(App& app, const CommandQueue& queue, DesktopEnd desktop)
    : app_(app), queue_(queue), desktop_(std::move(desktop)) {}

void ProgramEnd::stop() {
  const Status stopped = close_connection(app_.engine());
  if (stopped) return;
  log_connection_line(app_.services, kCoreSurvivedQuitLine + stopped.error());
  std::fprintf(stderr, "nimbrel: %s\n", stopped.error().c_str());
  if (desktop_.warn) desktop_.warn(stopped.error());
}

void ProgramEnd::quit() {
  if (quitting_.exchange(true)) return;
  stop();
  // A quit that cannot reach the loop must still end the program, not leave it half stopped.
  if (desktop_.end_loop()) return;
  if (desktop_.release) desktop_.release();
  desktop_.leave(0);
}

void ProgramEnd::stop_for_session_end() {
  // A user logging off while connected would otherwise find the system proxy pointing at a core
  // that no longer runs.
  stop();
}

int ProgramEnd::leave(int status) {
  if (queue_.busy()) {
    if (desktop_.release) desktop_.release();
    desktop_.leave(status);
  }
  return status;
}

}  // namespace nimbrel
