#include "app/commands.h"
#include "subscription/fetch.h"
#include "subscription/tcp_probe.h"
#include "subscription/user_info.h"

namespace nimbrel::commands {

CommandResult fetch_nodes_cmd(App& app, const std::optional<std::string>& url) {
  const auto nodes = fetch_nodes(app.services.http, url, app.endpoints.default_subscription_url);
  if (!nodes) return logged_failure(app, "subscription download", nodes.error());
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const NodeInfo& node : *nodes) list.push_back(node_to_json(node));
  app.state.ranking.lock()->set_nodes(*nodes);
  return list;
}

CommandResult user_info(App& app, const std::optional<std::string>& url) {
  NIMBREL_TRY_ASSIGN(const auto info, fetch_user_info(app.services.http, url,
                                                      app.endpoints.default_subscription_url));
  return to_json(info);
}

CommandResult ping_node(App& app, const std::string& server, uint16_t port,
                        const std::optional<std::string>& proto,
                        const std::optional<std::string>& obfs_password) {
  const std::string address = probe_address(server, port);
  const auto probe = node_probe(app.services, proto.value_or(""), obfs_password.value_or(""));
  const uint64_t ms = probe ? probe(address) : 0;
  app.state.ranking.lock()->record(address, ms);
  return ms;
}

}  // namespace nimbrel::commands
