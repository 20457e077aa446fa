#include "app/commands.h"
#include "nimbrel/build_config.h"
#include "service/account.h"
#include "service/update_check.h"

namespace nimbrel::commands {

CommandResult nb_send_code(App& app, const std::string& email) {
  NIMBREL_TRY(send_code(app.services.http, app.endpoints.origin, email));
  return nullptr;
}

CommandResult nb_login(App& app, const std::string& email, const std::string& password) {
  const auto record = login(app.services.http, app.endpoints.origin, email, password);
  if (!record) return logged_failure(app, "sign-in", record.error());
  return to_json(*record);
}

CommandResult nb_register(App& app, const std::string& email, const std::string& password) {
  const auto record = register_account(app.services.http, app.endpoints.origin, email, password);
  if (!record) return logged_failure(app, "registration", record.error());
  return to_json(*record);
}

CommandResult check_update(App& app) {
  NIMBREL_TRY_ASSIGN(const auto record, check_for_update(app.services.http, app.endpoints.origin,
                                                         build_config::kVersion));
  return to_json(record);
}

}  // namespace nimbrel::commands
