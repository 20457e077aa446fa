#include <algorithm>
#include <cctype>

#include "app/client_settings.h"
#include "app/commands.h"
#include "app/url_check.h"
#include "engine/connection.h"
#include "nimbrel/build_config.h"

namespace nimbrel::commands {

CommandResult get_version(App&) { return std::string("v") + build_config::kVersion; }

CommandResult open_site(App& app, const std::string& url) {
  if (!is_web_url(url)) return Error{"只能打开 http 或 https 网址"};
  NIMBREL_TRY(app.services.open_url(url));
  return nullptr;
}

CommandResult set_tun_mode(App& app, bool enabled) {
  // A connection made in the other mode is judged afresh from here (OwnChanges).
  const OwnChange change(app.state);
  *app.state.tun_mode.lock() = enabled;
  return nullptr;
}

CommandResult get_tun_mode(App& app) { return *app.state.tun_mode.lock(); }

CommandResult set_auto_switch(App& app, bool enabled) {
  NIMBREL_TRY(save_auto_switch(app, enabled));
  return nullptr;
}

CommandResult get_auto_switch(App& app) { return auto_switch_enabled(app); }

CommandResult set_tun_dns(App& app, const std::string& direct, const std::string& remote) {
  NIMBREL_TRY(save_tun_dns(app, TunDns{direct, remote}));
  return nullptr;
}

CommandResult get_tun_dns(App& app) {
  const TunDns dns = tun_dns_settings(app);
  nlohmann::ordered_json out;
  out["direct"] = dns.direct;
  out["remote"] = dns.remote;
  return out;
}

}  // namespace nimbrel::commands
