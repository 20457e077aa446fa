#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "app/commands.h"

namespace nimbrel {

/// Routes one bridge request. Returns nullopt when `name` is not one of the eighteen commands
/// (compared byte for byte); otherwise the command's answer, or the argument error when an
/// argument is missing or ill-typed (the command body then does not run).
std::optional<CommandResult> dispatch(App& app, std::string_view name, const nlohmann::json& args);

/// Whether `command` runs beside the command queue rather than on it: the latency probe shares
/// nothing with the other commands and may wait out its 3 s, and a list of nodes asks for many
/// at once.
bool runs_beside_queue(std::string_view command);

/// The bridge's answer for a name that is not a command.
std::string command_not_found_text(std::string_view name);

}  // namespace nimbrel
