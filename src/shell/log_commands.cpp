#include "shell/commands.h"

namespace nimbrel::commands {

CommandResult read_log(App&) { return not_available("read_log"); }
CommandResult clear_log(App&) { return not_available("clear_log"); }

}  // namespace nimbrel::commands
