#include "shell/commands.h"

namespace nimbrel::commands {

CommandResult connect(App&, const NodeInfo&) { return not_available("connect"); }
CommandResult disconnect(App&) { return not_available("disconnect"); }
CommandResult status(App&) { return not_available("status"); }
CommandResult set_autostart(App&, bool) { return not_available("set_autostart"); }
CommandResult get_autostart(App&) { return not_available("get_autostart"); }

}  // namespace nimbrel::commands
