#pragma once

#include <string>
#include <string_view>

#include "app/app.h"

namespace nimbrel {

/// Runs one request line `{"cmd": NAME, "args": OBJECT}` and returns the answer line,
/// `{"ok": VALUE}` or `{"err": TEXT}`. Never throws.
std::string run_cli_line(App& app, std::string_view line);

}  // namespace nimbrel
