/*
 * Gives each of three subscription commands a body that ignores its arguments and returns
 * `not_available` with the command's own name.
 */
#include "shell/commands.h"

namespace nimbrel::commands {

CommandResult fetch_nodes_cmd(App&, const std::optional<std::string>&) { return not_available("fetch_nodes_cmd"); }
CommandResult user_info(App&, const std::optional<std::string>&) { return not_available("user_info"); }
CommandResult ping_node(App&, const std::string&, uint16_t) { return not_available("ping_node"); }

}  // namespace nimbrel::commands
