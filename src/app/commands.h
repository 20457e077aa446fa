#pragma once
// The bodies of the twenty-one bridge commands, arguments already decoded. Each subsystem has its
// own file here, named for it.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/app.h"
#include "common/result.h"
#include "subscription/node_info.h"

namespace nimbrel {

using CommandResult = Result<nlohmann::ordered_json>;

/// A failure the page shows in plainer words: its own text goes to the connection log as
/// "<step> failed: <text>", any address in it cut to its host (a path can hold a token).
Error logged_failure(App& app, const std::string& step, const std::string& text);

/// `text` with every address in it cut down to its scheme and host.
std::string without_address_paths(const std::string& text);

namespace commands {

// subscription_commands.cpp
CommandResult fetch_nodes_cmd(App& app, const std::optional<std::string>& url);
CommandResult user_info(App& app, const std::optional<std::string>& url);
/// `proto` chooses the way: UDP (QUIC) for the QUIC kinds, a TCP connect for the others and
/// when absent; `obfs_password` is a Hysteria2 node's salamander password.
CommandResult ping_node(App& app, const std::string& server, uint16_t port,
                        const std::optional<std::string>& proto,
                        const std::optional<std::string>& obfs_password);

// engine_commands.cpp
/// Answers null when `node` connected, the node that did when failover left it.
CommandResult connect(App& app, const NodeInfo& node, bool picked_automatically = false);
CommandResult disconnect(App& app);
CommandResult status(App& app);
CommandResult set_autostart(App& app, bool enabled);
CommandResult get_autostart(App& app);
CommandResult take_notices(App& app);

// service_commands.cpp
CommandResult nb_send_code(App& app, const std::string& email);
CommandResult nb_login(App& app, const std::string& email, const std::string& password);
CommandResult nb_register(App& app, const std::string& email, const std::string& password);
CommandResult check_update(App& app);

// settings_commands.cpp, log_commands.cpp
CommandResult read_log(App& app);
CommandResult clear_log(App& app);
CommandResult open_site(App& app, const std::string& url);
CommandResult set_tun_mode(App& app, bool enabled);
CommandResult get_tun_mode(App& app);
CommandResult set_auto_switch(App& app, bool enabled);
CommandResult get_auto_switch(App& app);
CommandResult get_version(App& app);

}  // namespace commands
}  // namespace nimbrel
