#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "app/commands.h"

namespace nimbrel {

/// Routes one bridge request. Returns nullopt when `name` is not one of the twenty-seven commands
/// (compared byte for byte); otherwise the command's answer, or the argument error when an
/// argument is missing or ill-typed (the command body then does not run).
std::optional<CommandResult> dispatch(App& app, std::string_view name, const nlohmann::json& args);

/// Where a command runs.
enum class Lane {
  /// On the command queue, one at a time in order: whatever touches the connection.
  kQueue,
  /// Beside it, with the latency probes: each shares nothing with the commands and may wait out
  /// its 3 s, and a list of nodes asks for many at once.
  kProbes,
  /// Beside it, in a lane of their own: the downloads (subscription, user info, account, update),
  /// which share nothing with the commands and may wait on a slow server for their whole time
  /// limit; a disconnect must never wait behind one, nor behind the probes.
  kDownloads,
};

Lane lane_of(std::string_view command);

/// Whether `command` runs beside the command queue rather than on it (any lane but kQueue).
bool runs_beside_queue(std::string_view command);

/// The bridge's answer for a name that is not a command.
std::string command_not_found_text(std::string_view name);

}  // namespace nimbrel
