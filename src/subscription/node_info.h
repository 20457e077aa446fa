#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "common/result.h"

namespace nimbrel {

/// One proxy node. Fields are declared in the order of the JSON and log forms.
struct NodeInfo {
  std::string name;
  std::string flag;
  std::string server;
  uint16_t port = 0;
  /// The credential: the VLESS user id or the Shadowsocks password ("uuid" in the JSON form).
  std::string uuid_or_password;
  std::string sni;
  std::string proto;  // "vless" or "ss"
  std::string cipher;
  // A Shadowsocks plug-in the core runs itself ("obfs-local" or "v2ray-plugin") and its options in
  // SIP003 form; both empty for every other node. Carried only when set, so the JSON and log
  // forms of a plain node keep their eight keys.
  std::string plugin{};
  std::string plugin_opts{};

  bool operator==(const NodeInfo&) const = default;
};

/// The eight keys in declared order, then `plugin` and `plugin_opts` when the node has a plug-in.
nlohmann::ordered_json node_to_json(const NodeInfo& node);

/// Shadowsocks plug-ins the core runs itself.
bool is_core_plugin(std::string_view name);

/// Reads a node received over the bridge. All eight keys are required; `plugin` (one of the
/// core's plug-ins) and `plugin_opts` are optional strings; other keys are ignored.
/// On failure the error text is the reason only (e.g. "missing field `cipher`"); the bridge adds
/// the argument and command names.
Result<NodeInfo> node_from_json(const nlohmann::json& value);

/// `NodeInfo { name: "...", ..., port: 443, uuid: "***", ... }` — the credential is never shown.
std::string node_log_form(const NodeInfo& node);

}  // namespace nimbrel
