#include "shell/commands.h"

namespace nimbrel::commands {

CommandResult nb_send_code(App&, const std::string&) { return not_available("nb_send_code"); }
CommandResult nb_login(App&, const std::string&, const std::string&) { return not_available("nb_login"); }
CommandResult nb_register(App&, const std::string&, const std::string&) { return not_available("nb_register"); }
CommandResult check_update(App&) { return not_available("check_update"); }

}  // namespace nimbrel::commands
