#pragma once
// One proxy node: what every kind shares (name, flag, address), one typed part per kind, and the
// transport and TLS parts the V2Ray-style kinds share. A kind is added by adding its part to
// NodeKind; every std::visit over it then fails to compile until the kind is handled there.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>

#include "common/result.h"

namespace nimbrel {

enum class TransportType { kTcp, kWs, kGrpc, kHttp, kHttpUpgrade };

/// How a V2Ray-style kind carries its stream; plain TCP unless the node names another.
struct Transport {
  TransportType type = TransportType::kTcp;
  std::string path;               // ws, http, httpupgrade; a ws path without its "?ed=N"
  std::string host;               // ws, http, httpupgrade: the Host header
  std::string service_name;       // grpc
  uint32_t max_early_data = 0;    // ws
  std::string early_data_header;  // ws

  bool operator==(const Transport&) const = default;
};

enum class Security { kNone, kTls, kReality };

struct Tls {
  Security security = Security::kNone;
  std::string server_name;
  std::string alpn;         // comma-separated, as links write it
  std::string fingerprint;  // uTLS
  bool insecure = false;
  std::string public_key;  // REALITY
  std::string short_id;    // REALITY

  bool operator==(const Tls&) const = default;
};

/// A TLS part that is on, as the kinds that always speak TLS start.
inline Tls tls_on() {
  Tls tls;
  tls.security = Security::kTls;
  return tls;
}

struct VlessNode {
  static constexpr std::string_view kProto = "vless";
  std::string uuid;
  std::string flow;  // "xtls-rprx-vision" or empty
  Transport transport;
  Tls tls;
  bool operator==(const VlessNode&) const = default;
};

struct ShadowsocksNode {
  static constexpr std::string_view kProto = "ss";
  std::string method;
  std::string password;
  // A plug-in and its options in SIP003 form ("obfs-local" or "v2ray-plugin" for a node the
  // core can reach).
  std::string plugin;
  std::string plugin_opts;
  bool operator==(const ShadowsocksNode&) const = default;
};

struct VmessNode {
  static constexpr std::string_view kProto = "vmess";
  std::string uuid;
  std::string security = "auto";  // the JSON form's `cipher`
  uint32_t alter_id = 0;
  Transport transport;
  Tls tls;
  bool operator==(const VmessNode&) const = default;
};

struct TrojanNode {
  static constexpr std::string_view kProto = "trojan";
  std::string password;
  Transport transport;
  Tls tls = tls_on();
  bool operator==(const TrojanNode&) const = default;
};

struct Hysteria2Node {
  static constexpr std::string_view kProto = "hysteria2";
  std::string password;
  std::string obfs;  // "salamander" or empty
  std::string obfs_password;
  std::string ports;  // port hopping, "443,5000-6000"; empty for the one `port`
  Tls tls = tls_on();
  bool operator==(const Hysteria2Node&) const = default;
};

struct TuicNode {
  static constexpr std::string_view kProto = "tuic";
  std::string uuid;
  std::string password;
  std::string congestion_control;
  std::string udp_relay_mode;
  Tls tls = tls_on();
  bool operator==(const TuicNode&) const = default;
};

struct AnyTlsNode {
  static constexpr std::string_view kProto = "anytls";
  std::string password;
  Tls tls = tls_on();
  bool operator==(const AnyTlsNode&) const = default;
};

/// An HTTP proxy; with TLS on, an HTTPS one.
struct HttpNode {
  static constexpr std::string_view kProto = "http";
  std::string username;
  std::string password;
  Tls tls;
  bool operator==(const HttpNode&) const = default;
};

struct SocksNode {
  static constexpr std::string_view kProto = "socks";
  std::string username;
  std::string password;
  bool operator==(const SocksNode&) const = default;
};

using NodeKind = std::variant<VlessNode, ShadowsocksNode, VmessNode, TrojanNode, Hysteria2Node,
                              TuicNode, AnyTlsNode, HttpNode, SocksNode>;

/// std::visit with one lambda per kind: a kind left out is a compile error, not a default.
template <typename... Lambdas>
struct Overloaded : Lambdas... {
  using Lambdas::operator()...;
};
template <typename... Lambdas>
Overloaded(Lambdas...) -> Overloaded<Lambdas...>;

struct NodeInfo {
  std::string name;
  std::string flag;
  std::string server;
  uint16_t port = 0;
  NodeKind kind;
  /// Why the core cannot speak this node ("不支持：xhttp 传输"); empty when it can. Such a node
  /// is listed but never probed, picked, connected or switched to.
  std::string unsupported{};

  bool operator==(const NodeInfo&) const = default;
};

/// "vless", "ss", "vmess", "trojan", "hysteria2", "tuic", "anytls", "http" or "socks".
std::string_view proto_of(const NodeInfo& node);
/// The credential of the JSON form's `uuid`: the user id of VLESS, VMess and TUIC, the password
/// of every other kind; empty when the node has none.
const std::string& credential_of(const NodeInfo& node);
/// The TLS server name (the JSON form's `sni`); empty without one.
std::string_view sni_of(const NodeInfo& node);
/// The Shadowsocks method, or the VMess security; empty for other kinds.
std::string_view cipher_of(const NodeInfo& node);
/// The TLS part, for the kinds that have one.
const Tls* tls_of(const NodeInfo& node);

/// A text id from the node's connection fields (never its name or flag): the same for the same
/// node in every download, different when anything the core is told differs.
std::string node_id(const NodeInfo& node);

/// The eight keys (`name` … `cipher`), `id`, then the other keys only where set.
nlohmann::ordered_json node_to_json(const NodeInfo& node);

/// Shadowsocks plug-ins the core runs itself.
bool is_core_plugin(std::string_view name);

/// Reads a node received over the bridge. The eight keys are required; every other key it takes
/// is checked; keys it does not take (`id` included: it is derived again) are ignored. On failure
/// the error text is the reason only (e.g. "missing field `cipher`"); the bridge adds the
/// argument and command names.
Result<NodeInfo> node_from_json(const nlohmann::json& value);

/// `NodeInfo { name: "...", ..., uuid: "***", ... }` — no credential of any kind is shown.
std::string node_log_form(const NodeInfo& node);

}  // namespace nimbrel
