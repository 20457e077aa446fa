#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/app.h"
#include "app/command_queue.h"

namespace nimbrel {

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
