#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "common/result.h"

namespace nimbrel {

/// One proxy node. Fields are declared in the order of the JSON and log forms.
struct NodeInfo {
  std::string name;
  std::string flag;
  std::string server;
  uint16_t port = 0;
  std::string uuid;  // credential: VLESS user id or Shadowsocks password
  std::string sni;
  std::string proto;  // "vless" or "ss"
  std::string cipher;

  bool operator==(const NodeInfo&) const = default;
};

/// The eight keys in declared order.
nlohmann::ordered_json node_to_json(const NodeInfo& node);

/// Reads a node received over the bridge. All eight keys are required; extra keys are ignored.
/// On failure the error text is the reason only (e.g. "missing field `cipher`"); the bridge adds
/// the argument and command names.
Result<NodeInfo> node_from_json(const nlohmann::json& value);

/// `NodeInfo { name: "...", ..., port: 443, uuid: "***", ... }` — the credential is never shown.
std::string node_log_form(const NodeInfo& node);

}  // namespace nimbrel
