#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/app.h"
#include "app/command_queue.h"

namespace nimbrel {

/// The runner's end of input, which ends it as quit ends the window: a connection this runner
/// made is stopped (close_connection), one it did not make is left to its own client. False, with
/// the reason on standard error, when a core outlived the stop.
bool stop_at_end_of_input(App& app);

/// Runs one request line `{"cmd": NAME, "args": OBJECT}` and returns the answer line,
/// `{"ok": VALUE}` or `{"err": TEXT}`, led by `"id": ID` when the request carries a non-null
/// "id".
/// Never throws.
std::string run_cli_line(App& app, std::string_view line);

/// Runs a request line on `queue` and hands its answer line to `deliver`. A probe that carries
/// an "id" runs beside the queue (runs_beside_queue) and its answer may overtake others; every
/// other line is answered in the order the lines came.
void submit_cli_line(App& app, CommandQueue& queue, std::string line,
                     std::function<void(std::string answer)> deliver);

}  // namespace nimbrel
