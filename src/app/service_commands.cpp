#include "nimbrel/build_config.h"
#include "service/account.h"
#include "service/update_check.h"
#include "app/commands.h"

namespace nimbrel::commands {

CommandResult nb_send_code(App& app, const std::string& email) {
  if (auto sent = send_code(app.services.http, app.endpoints.origin, email); !sent) {
    return Error{sent.error()};
  }
  return nullptr;
}

CommandResult nb_login(App& app, const std::string& email, const std::string& password) {
  auto record = login(app.services.http, app.endpoints.origin, email, password);
  if (!record) return Error{record.error()};
  return to_json(*record);
}

CommandResult nb_register(App& app, const std::string& email, const std::string& password) {
  auto record = register_account(app.services.http, app.endpoints.origin, email, password);
  if (!record) return Error{record.error()};
  return to_json(*record);
}

CommandResult check_update(App& app) {
  auto record = check_for_update(app.services.http, app.endpoints.origin, build_config::kVersion);
  if (!record) return Error{record.error()};
  return to_json(*record);
}

}  // namespace nimbrel::commands
