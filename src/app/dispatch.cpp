#include "app/dispatch.h"

#include <array>
#include <exception>
#include <functional>
#include <utility>

#include "common/json_input.h"

namespace nimbrel {
namespace {

using nlohmann::json;

/// Decodes the named arguments of one request; every failure names the argument and the command.
class Args {
 public:
  // Both the name and the JSON are borrowed, so an Args must not outlive them; dispatch builds it
  // as a temporary that lasts for one handler call.
  Args(std::string_view command, const json& object) : command_(command), object_(object) {}

  Result<std::string> string(const char* key) const {
    const json* v = find(key);
    if (!v) return missing(key);
    if (!v->is_string()) return invalid(key, "expected a string");
    return v->get<std::string>();
  }

  // An absent key and an explicit null both give an empty optional, so only a present value of
  // another type, such as 5, is refused.
  Result<std::optional<std::string>> string_or_null(const char* key) const {
    const json* v = find(key);
    if (!v || v->is_null()) return std::optional<std::string>();
    if (!v->is_string()) return invalid(key, "expected a string or null");
    return std::optional<std::string>(v->get<std::string>());
  }

  Result<bool> boolean(const char* key) const {
    const json* v = find(key);
    if (!v) return missing(key);
    if (!v->is_boolean()) return invalid(key, "expected a boolean");
    return v->get<bool>();
  }

  Result<bool> boolean_or(const char* key, bool absent) const {
    const json* v = find(key);
    if (!v || v->is_null()) return absent;
    if (!v->is_boolean()) return invalid(key, "expected a boolean or null");
    return v->get<bool>();
  }

  // json_port decides what counts as a port: 0 and 65535 pass, while 65536, -1 and the string "80"
  // all end in the same error text.
  Result<uint16_t> port(const char* key) const {
    const json* v = find(key);
    if (!v) return missing(key);
    if (const auto port = json_port(*v)) return *port;
    return invalid(key, "expected an integer from 0 to 65535");
  }

  // The decoder's own reason is put behind the argument and command names, so `{"name":"a"}` for
  // connect ends in "missing field `flag`".
  Result<NodeInfo> node(const char* key) const {
    const json* v = find(key);
    if (!v) return missing(key);
    auto node = node_from_json(*v);
    if (!node) return invalid(key, node.error());
    return node;
  }

 private:
  // Arguments that are not an object, such as [], count as having no keys, so a required argument
  // is reported missing and an optional one is empty. The pointer refers into object_ and is not
  // owned.
  const json* find(const char* key) const {
    if (!object_.is_object()) return nullptr;
    auto it = object_.find(key);
    return it == object_.end() ? nullptr : &*it;
  }
  Error missing(const char* key) const {
    return invalid(key, std::string("missing required key ") + key);
  }
  Error invalid(const char* key, const std::string& reason) const {
    return Error{"invalid args `" + std::string(key) + "` for command `" + std::string(command_) +
                 "`: " + reason};
  }

  std::string_view command_;
  const json& object_;
};

using Handler = CommandResult (*)(App&, const Args&);

/// One row of the command table. The lane is where the command runs (Lane): downloads and probes
/// beside the queue, everything that touches the connection on it. Notices are read while a
/// connect holds the queue: that is when they say the most, so take_notices rides with the probes.
struct Command {
  std::string_view name;
  Lane lane;
  Handler handler;
};

const std::array<Command, 21> kCommands{{
    {"fetch_nodes_cmd", Lane::kDownloads,
     [](App& app, const Args& a) -> CommandResult {
       NIMBREL_TRY_ASSIGN(auto url, a.string_or_null("url"));
       return commands::fetch_nodes_cmd(app, url);
     }},
    {"connect", Lane::kQueue,
     [](App& app, const Args& a) -> CommandResult {
       NIMBREL_TRY_ASSIGN(auto node, a.node("node"));
       NIMBREL_TRY_ASSIGN(auto automatic, a.boolean_or("picked_automatically", false));
       return commands::connect(app, node, automatic);
     }},
    {"disconnect", Lane::kQueue, [](App& app, const Args&) { return commands::disconnect(app); }},
    {"status", Lane::kQueue, [](App& app, const Args&) { return commands::status(app); }},
    {"ping_node", Lane::kProbes,
     [](App& app, const Args& a) -> CommandResult {
       NIMBREL_TRY_ASSIGN(auto server, a.string("server"));
       NIMBREL_TRY_ASSIGN(auto port, a.port("port"));
       NIMBREL_TRY_ASSIGN(auto proto, a.string_or_null("proto"));
       NIMBREL_TRY_ASSIGN(auto obfs_password, a.string_or_null("obfs_password"));
       return commands::ping_node(app, server, port, proto, obfs_password);
     }},
    {"open_site", Lane::kQueue,
     [](App& app, const Args& a) -> CommandResult {
       NIMBREL_TRY_ASSIGN(auto url, a.string("url"));
       return commands::open_site(app, url);
     }},
    {"set_autostart", Lane::kQueue,
     [](App& app, const Args& a) -> CommandResult {
       NIMBREL_TRY_ASSIGN(auto enabled, a.boolean("enabled"));
       return commands::set_autostart(app, enabled);
     }},
    {"get_autostart", Lane::kQueue,
     [](App& app, const Args&) { return commands::get_autostart(app); }},
    {"set_tun_mode", Lane::kQueue,
     [](App& app, const Args& a) -> CommandResult {
       NIMBREL_TRY_ASSIGN(auto enabled, a.boolean("enabled"));
       return commands::set_tun_mode(app, enabled);
     }},
    {"get_tun_mode", Lane::kQueue,
     [](App& app, const Args&) { return commands::get_tun_mode(app); }},
    {"set_auto_switch", Lane::kQueue,
     [](App& app, const Args& a) -> CommandResult {
       NIMBREL_TRY_ASSIGN(auto enabled, a.boolean("enabled"));
       return commands::set_auto_switch(app, enabled);
     }},
    {"get_auto_switch", Lane::kQueue,
     [](App& app, const Args&) { return commands::get_auto_switch(app); }},
    {"take_notices", Lane::kProbes,
     [](App& app, const Args&) { return commands::take_notices(app); }},
    {"user_info", Lane::kDownloads,
     [](App& app, const Args& a) -> CommandResult {
       NIMBREL_TRY_ASSIGN(auto url, a.string_or_null("url"));
       return commands::user_info(app, url);
     }},
    {"read_log", Lane::kQueue, [](App& app, const Args&) { return commands::read_log(app); }},
    {"clear_log", Lane::kQueue, [](App& app, const Args&) { return commands::clear_log(app); }},
    {"nb_send_code", Lane::kDownloads,
     [](App& app, const Args& a) -> CommandResult {
       NIMBREL_TRY_ASSIGN(auto email, a.string("email"));
       return commands::nb_send_code(app, email);
     }},
    {"nb_login", Lane::kDownloads,
     [](App& app, const Args& a) -> CommandResult {
       NIMBREL_TRY_ASSIGN(auto email, a.string("email"));
       NIMBREL_TRY_ASSIGN(auto password, a.string("password"));
       return commands::nb_login(app, email, password);
     }},
    {"nb_register", Lane::kDownloads,
     [](App& app, const Args& a) -> CommandResult {
       NIMBREL_TRY_ASSIGN(auto email, a.string("email"));
       NIMBREL_TRY_ASSIGN(auto password, a.string("password"));
       return commands::nb_register(app, email, password);
     }},
    {"check_update", Lane::kDownloads,
     [](App& app, const Args&) { return commands::check_update(app); }},
    {"get_version", Lane::kQueue, [](App& app, const Args&) { return commands::get_version(app); }},
}};

}  // namespace

std::optional<CommandResult> dispatch(App& app, std::string_view name, const json& args) {
  for (const auto& row : kCommands) {
    if (row.name != name) continue;
    // The bridge must always answer; nothing thrown below may escape into the front doors.
    try {
      return row.handler(app, Args(row.name, args));
    } catch (const std::exception& e) {
      return CommandResult(Error{e.what()});
    }
  }
  return std::nullopt;
}

Lane lane_of(std::string_view command) {
  for (const auto& row : kCommands) {
    if (row.name == command) return row.lane;
  }
  return Lane::kQueue;
}

bool runs_beside_queue(std::string_view command) { return lane_of(command) != Lane::kQueue; }

std::string command_not_found_text(std::string_view name) {
  return "command " + std::string(name) + " not found";
}

}  // namespace nimbrel
