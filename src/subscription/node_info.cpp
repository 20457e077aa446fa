#include "subscription/node_info.h"

#include <array>
#include <cstdio>
#include <optional>
#include <utility>

#include "common/json_input.h"

namespace nimbrel {
namespace {

constexpr std::array<std::pair<TransportType, std::string_view>, 4> kTransportNames = {{
    {TransportType::kWs, "ws"},
    {TransportType::kGrpc, "grpc"},
    {TransportType::kHttp, "http"},
    {TransportType::kHttpUpgrade, "httpupgrade"},
}};

constexpr std::array<std::pair<Security, std::string_view>, 2> kSecurityNames = {{
    {Security::kTls, "tls"},
    {Security::kReality, "reality"},
}};

constexpr std::string_view kVision = "xtls-rprx-vision";
constexpr std::string_view kSalamander = "salamander";

template <typename Enum, size_t N>
std::string_view name_of(const std::array<std::pair<Enum, std::string_view>, N>& names, Enum e) {
  for (const auto& [value, name] : names) {
    if (value == e) return name;
  }
  return {};
}

using ordered_json = nlohmann::ordered_json;

void put_text(ordered_json& out, const char* key, const std::string& text) {
  if (!text.empty()) out[key] = text;
}

void put_transport(ordered_json& out, const Transport& t) {
  if (t.type == TransportType::kTcp) return;
  out["transport"] = name_of(kTransportNames, t.type);
  put_text(out, "path", t.path);
  put_text(out, "host", t.host);
  put_text(out, "service_name", t.service_name);
  if (t.max_early_data > 0) out["max_early_data"] = t.max_early_data;
  put_text(out, "early_data_header", t.early_data_header);
}

void put_tls(ordered_json& out, const Tls& tls) {
  if (tls.security == Security::kNone) return;
  out["security"] = name_of(kSecurityNames, tls.security);
  put_text(out, "alpn", tls.alpn);
  put_text(out, "fingerprint", tls.fingerprint);
  if (tls.insecure) out["insecure"] = true;
  put_text(out, "public_key", tls.public_key);
  put_text(out, "short_id", tls.short_id);
}

// The keys after `id`, in the bridge's order, for each kind.
void put_kind(ordered_json& out, const NodeKind& kind) {
  std::visit(Overloaded{
                 [&](const VlessNode& k) {
                   put_transport(out, k.transport);
                   put_tls(out, k.tls);
                   put_text(out, "flow", k.flow);
                 },
                 [&](const ShadowsocksNode& k) {
                   if (k.plugin.empty()) return;
                   out["plugin"] = k.plugin;
                   out["plugin_opts"] = k.plugin_opts;
                 },
                 [&](const VmessNode& k) {
                   put_transport(out, k.transport);
                   put_tls(out, k.tls);
                   if (k.alter_id > 0) out["alter_id"] = k.alter_id;
                 },
                 [&](const TrojanNode& k) {
                   put_transport(out, k.transport);
                   put_tls(out, k.tls);
                 },
                 [&](const Hysteria2Node& k) {
                   put_tls(out, k.tls);
                   put_text(out, "obfs", k.obfs);
                   put_text(out, "obfs_password", k.obfs_password);
                   put_text(out, "ports", k.ports);
                 },
                 [&](const TuicNode& k) {
                   put_tls(out, k.tls);
                   put_text(out, "password", k.password);
                   put_text(out, "congestion_control", k.congestion_control);
                   put_text(out, "udp_relay_mode", k.udp_relay_mode);
                 },
                 [&](const AnyTlsNode& k) { put_tls(out, k.tls); },
                 [&](const HttpNode& k) {
                   put_tls(out, k.tls);
                   put_text(out, "username", k.username);
                 },
                 [&](const SocksNode& k) { put_text(out, "username", k.username); },
             },
             kind);
}

// The six keys after `name` and `flag`, in the bridge form's order.
void put_connection_keys(ordered_json& out, const NodeInfo& node) {
  out["server"] = node.server;
  out["port"] = node.port;
  out["uuid"] = credential_of(node);
  out["sni"] = sni_of(node);
  out["proto"] = proto_of(node);
  out["cipher"] = cipher_of(node);
}

// Everything the core is told about the node, in the bridge's form: what its id is made of.
ordered_json connection_json(const NodeInfo& node) {
  ordered_json out;
  put_connection_keys(out, node);
  put_kind(out, node.kind);
  put_text(out, "unsupported", node.unsupported);
  return out;
}

uint64_t fnv1a(std::string_view bytes, uint64_t hash) {
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ull;
  }
  return hash;
}

const std::string kNoCredential;

}  // namespace

std::string_view proto_of(const NodeInfo& node) {
  return std::visit([](const auto& kind) { return kind.kProto; }, node.kind);
}

const std::string& credential_of(const NodeInfo& node) {
  return std::visit(Overloaded{
                        [](const VlessNode& k) -> const std::string& { return k.uuid; },
                        [](const ShadowsocksNode& k) -> const std::string& { return k.password; },
                        [](const VmessNode& k) -> const std::string& { return k.uuid; },
                        [](const TrojanNode& k) -> const std::string& { return k.password; },
                        [](const Hysteria2Node& k) -> const std::string& { return k.password; },
                        [](const TuicNode& k) -> const std::string& { return k.uuid; },
                        [](const AnyTlsNode& k) -> const std::string& { return k.password; },
                        [](const HttpNode& k) -> const std::string& { return k.password; },
                        [](const SocksNode& k) -> const std::string& { return k.password; },
                    },
                    node.kind);
}

const Tls* tls_of(const NodeInfo& node) {
  return std::visit(Overloaded{
                        [](const VlessNode& k) -> const Tls* { return &k.tls; },
                        [](const ShadowsocksNode&) -> const Tls* { return nullptr; },
                        [](const VmessNode& k) -> const Tls* { return &k.tls; },
                        [](const TrojanNode& k) -> const Tls* { return &k.tls; },
                        [](const Hysteria2Node& k) -> const Tls* { return &k.tls; },
                        [](const TuicNode& k) -> const Tls* { return &k.tls; },
                        [](const AnyTlsNode& k) -> const Tls* { return &k.tls; },
                        [](const HttpNode& k) -> const Tls* { return &k.tls; },
                        [](const SocksNode&) -> const Tls* { return nullptr; },
                    },
                    node.kind);
}

std::string_view sni_of(const NodeInfo& node) {
  const Tls* tls = tls_of(node);
  return tls ? std::string_view(tls->server_name) : std::string_view();
}

std::string_view cipher_of(const NodeInfo& node) {
  if (const auto* ss = std::get_if<ShadowsocksNode>(&node.kind)) return ss->method;
  if (const auto* vmess = std::get_if<VmessNode>(&node.kind)) return vmess->security;
  return {};
}

std::string node_id(const NodeInfo& node) {
  const std::string fields =
      connection_json(node).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // Two independent 64-bit hashes: a list of thousands of nodes never repeats one by chance.
  const uint64_t a = fnv1a(fields, 0xcbf29ce484222325ull);
  const uint64_t b = fnv1a(fields, 0x84222325cbf29ce4ull);
  char text[40];
  std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(a),
                static_cast<unsigned long long>(b));
  return std::string(proto_of(node)) + "-" + text;
}

nlohmann::ordered_json node_to_json(const NodeInfo& node) {
  ordered_json out;
  out["name"] = node.name;
  out["flag"] = node.flag;
  put_connection_keys(out, node);
  out["id"] = node_id(node);
  put_kind(out, node.kind);
  put_text(out, "unsupported", node.unsupported);
  return out;
}

bool is_core_plugin(std::string_view name) {
  return name == "obfs-local" || name == "v2ray-plugin";
}

namespace {

using nlohmann::json;

Error invalid_type(const char* key, const char* expected) {
  return Error{std::string("invalid type for field `") + key + "`, expected " + expected};
}
Error invalid_value(const char* key, const std::string& expected) {
  return Error{std::string("invalid value for field `") + key + "`, expected " + expected};
}

// The keys of one node object, each read at most as the kind needs it.
class Fields {
 public:
  explicit Fields(const json& object) : object_(object) {}

  Result<std::string> required_string(const char* key) const {
    const json* v = find(key);
    if (!v) return Error{std::string("missing field `") + key + "`"};
    if (!v->is_string()) return invalid_type(key, "a string");
    return v->get<std::string>();
  }

  Result<uint16_t> required_port(const char* key) const {
    const json* v = find(key);
    if (!v) return Error{std::string("missing field `") + key + "`"};
    const auto port = json_port(*v);
    if (!port) return invalid_value(key, "an integer from 0 to 65535");
    return *port;
  }

  Result<std::string> text(const char* key) const {
    const json* v = find(key);
    if (!v) return std::string();
    if (!v->is_string()) return invalid_type(key, "a string");
    return v->get<std::string>();
  }

  Result<uint32_t> count(const char* key, uint32_t max) const {
    const json* v = find(key);
    if (!v) return uint32_t{0};
    // A whole number however it was stored (nlohmann keeps non-negative values of C++ ints as
    // signed ones).
    const bool whole =
        v->is_number_unsigned() || (v->is_number_integer() && v->get<int64_t>() >= 0);
    if (!whole || v->get<uint64_t>() > max) {
      return invalid_value(key, "an integer from 0 to " + std::to_string(max));
    }
    return static_cast<uint32_t>(v->get<uint64_t>());
  }

  Result<bool> flag(const char* key) const {
    const json* v = find(key);
    if (!v) return false;
    if (!v->is_boolean()) return invalid_type(key, "a boolean");
    return v->get<bool>();
  }

  /// A text that must be one of `allowed` when present (empty when absent).
  template <size_t N>
  Result<std::string> one_of(const char* key,
                             const std::array<std::string_view, N>& allowed) const {
    NIMBREL_TRY_ASSIGN(std::string value, text(key));
    if (value.empty() && !find(key)) return value;
    for (const auto a : allowed) {
      if (value == a) return value;
    }
    std::string expected;
    for (const auto a : allowed) {
      expected += expected.empty() ? "" : " or ";
      expected += "\"" + std::string(a) + "\"";
    }
    return invalid_value(key, expected);
  }

 private:
  const json* find(const char* key) const {
    const auto it = object_.find(key);
    return it == object_.end() ? nullptr : &*it;
  }
  const json& object_;
};

Status read_transport(const Fields& f, Transport& t) {
  NIMBREL_TRY_ASSIGN(
      const std::string type,
      f.one_of("transport", std::array<std::string_view, 4>{"ws", "grpc", "http", "httpupgrade"}));
  for (const auto& [value, name] : kTransportNames) {
    if (type == name) t.type = value;
  }
  // Plain TCP has none of the rest, as the bridge form never writes them for it.
  if (t.type == TransportType::kTcp) return {};
  NIMBREL_TRY_ASSIGN(t.path, f.text("path"));
  NIMBREL_TRY_ASSIGN(t.host, f.text("host"));
  NIMBREL_TRY_ASSIGN(t.service_name, f.text("service_name"));
  NIMBREL_TRY_ASSIGN(t.max_early_data, f.count("max_early_data", UINT32_MAX));
  NIMBREL_TRY_ASSIGN(t.early_data_header, f.text("early_data_header"));
  return {};
}

Status read_tls(const Fields& f, const std::string& sni, Tls& tls) {
  NIMBREL_TRY_ASSIGN(const std::string security,
                     f.one_of("security", std::array<std::string_view, 2>{"tls", "reality"}));
  // Without the key a kind keeps its own default: the kinds that always speak TLS stay on it.
  for (const auto& [value, name] : kSecurityNames) {
    if (security == name) tls.security = value;
  }
  tls.server_name = sni;
  if (tls.security == Security::kNone) return {};
  NIMBREL_TRY_ASSIGN(tls.alpn, f.text("alpn"));
  NIMBREL_TRY_ASSIGN(tls.fingerprint, f.text("fingerprint"));
  NIMBREL_TRY_ASSIGN(tls.insecure, f.flag("insecure"));
  NIMBREL_TRY_ASSIGN(tls.public_key, f.text("public_key"));
  NIMBREL_TRY_ASSIGN(tls.short_id, f.text("short_id"));
  return {};
}

// What the eight keys say beside the kind's own keys.
struct Common {
  std::string credential, sni, cipher;
  bool unsupported = false;
};

Status read_kind(const Fields& f, const Common& c, NodeKind& kind) {
  return std::visit(Overloaded{
                        [&](VlessNode& k) -> Status {
                          k.uuid = c.credential;
                          NIMBREL_TRY(read_transport(f, k.transport));
                          NIMBREL_TRY(read_tls(f, c.sni, k.tls));
                          NIMBREL_TRY_ASSIGN(k.flow, f.one_of("flow", std::array{kVision}));
                          return {};
                        },
                        [&](ShadowsocksNode& k) -> Status {
                          k.method = c.cipher;
                          k.password = c.credential;
                          NIMBREL_TRY_ASSIGN(k.plugin, f.text("plugin"));
                          // A node the core cannot run anyway may name any plug-in; it is never
                          // connected.
                          if (!k.plugin.empty() && !is_core_plugin(k.plugin) && !c.unsupported) {
                            return invalid_value("plugin", "\"obfs-local\" or \"v2ray-plugin\"");
                          }
                          if (!k.plugin.empty()) {
                            NIMBREL_TRY_ASSIGN(k.plugin_opts, f.text("plugin_opts"));
                          }
                          return {};
                        },
                        [&](VmessNode& k) -> Status {
                          k.uuid = c.credential;
                          k.security = c.cipher;
                          NIMBREL_TRY_ASSIGN(k.alter_id, f.count("alter_id", UINT16_MAX));
                          NIMBREL_TRY(read_transport(f, k.transport));
                          return read_tls(f, c.sni, k.tls);
                        },
                        [&](TrojanNode& k) -> Status {
                          k.password = c.credential;
                          NIMBREL_TRY(read_transport(f, k.transport));
                          return read_tls(f, c.sni, k.tls);
                        },
                        [&](Hysteria2Node& k) -> Status {
                          k.password = c.credential;
                          NIMBREL_TRY_ASSIGN(k.obfs, f.one_of("obfs", std::array{kSalamander}));
                          NIMBREL_TRY_ASSIGN(k.obfs_password, f.text("obfs_password"));
                          NIMBREL_TRY_ASSIGN(k.ports, f.text("ports"));
                          return read_tls(f, c.sni, k.tls);
                        },
                        [&](TuicNode& k) -> Status {
                          k.uuid = c.credential;
                          NIMBREL_TRY_ASSIGN(k.password, f.text("password"));
                          NIMBREL_TRY_ASSIGN(k.congestion_control, f.text("congestion_control"));
                          NIMBREL_TRY_ASSIGN(k.udp_relay_mode, f.text("udp_relay_mode"));
                          return read_tls(f, c.sni, k.tls);
                        },
                        [&](AnyTlsNode& k) -> Status {
                          k.password = c.credential;
                          return read_tls(f, c.sni, k.tls);
                        },
                        [&](HttpNode& k) -> Status {
                          k.password = c.credential;
                          NIMBREL_TRY_ASSIGN(k.username, f.text("username"));
                          return read_tls(f, c.sni, k.tls);
                        },
                        [&](SocksNode& k) -> Status {
                          k.password = c.credential;
                          NIMBREL_TRY_ASSIGN(k.username, f.text("username"));
                          return {};
                        },
                    },
                    kind);
}

// The kind whose proto is `proto`, default-constructed; nullopt for a proto no kind has.
template <size_t I = 0>
std::optional<NodeKind> kind_named(std::string_view proto) {
  if constexpr (I == std::variant_size_v<NodeKind>) {
    return std::nullopt;
  } else {
    using Kind = std::variant_alternative_t<I, NodeKind>;
    if (proto == Kind::kProto) return NodeKind(std::in_place_index<I>);
    return kind_named<I + 1>(proto);
  }
}

template <size_t I = 0>
std::string proto_names() {
  if constexpr (I == std::variant_size_v<NodeKind>) {
    return "";
  } else {
    using Kind = std::variant_alternative_t<I, NodeKind>;
    return (I == 0 ? "\"" : ", \"") + std::string(Kind::kProto) + "\"" + proto_names<I + 1>();
  }
}

}  // namespace

Result<NodeInfo> node_from_json(const nlohmann::json& value) {
  if (!value.is_object()) return Error{"invalid type, expected a node object"};
  if (auto key = duplicated_key(value)) return Error{"duplicate field `" + *key + "`"};

  const Fields f(value);
  NodeInfo node;
  Common common;
  std::string proto;
  // The eight keys in declared order, so that the error names the earliest bad one.
  NIMBREL_TRY_ASSIGN(node.name, f.required_string("name"));
  NIMBREL_TRY_ASSIGN(node.flag, f.required_string("flag"));
  NIMBREL_TRY_ASSIGN(node.server, f.required_string("server"));
  NIMBREL_TRY_ASSIGN(node.port, f.required_port("port"));
  NIMBREL_TRY_ASSIGN(common.credential, f.required_string("uuid"));
  NIMBREL_TRY_ASSIGN(common.sni, f.required_string("sni"));
  NIMBREL_TRY_ASSIGN(proto, f.required_string("proto"));
  NIMBREL_TRY_ASSIGN(common.cipher, f.required_string("cipher"));
  auto kind = kind_named(proto);
  if (!kind) return invalid_value("proto", "one of " + proto_names());
  node.kind = std::move(*kind);
  NIMBREL_TRY_ASSIGN(node.unsupported, f.text("unsupported"));
  common.unsupported = !node.unsupported.empty();
  NIMBREL_TRY(read_kind(f, common, node.kind));
  return node;
}

namespace {

void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\0':
        out += "\\0";
        continue;
      default:
        break;
    }
    char buf[16];
    if (c < 0x20 || c == 0x7f) {
      std::snprintf(buf, sizeof buf, "\\u{%x}", c);
      out += buf;
    } else if (c == 0xc2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      // C1 control characters (U+0080..U+009F) are escaped like the C0 ones.
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned char>(text[i + 1]));
      out += buf;
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

void append_field(std::string& out, const char* key, std::string_view text) {
  out += ", ";
  out += key;
  out += ": ";
  append_quoted(out, text);
}

}  // namespace

std::string node_log_form(const NodeInfo& node) {
  std::string out = "NodeInfo { name: ";
  append_quoted(out, node.name);
  append_field(out, "flag", node.flag);
  append_field(out, "server", node.server);
  out += ", port: " + std::to_string(node.port);
  out += ", uuid: \"***\"";
  append_field(out, "sni", sni_of(node));
  append_field(out, "proto", proto_of(node));
  append_field(out, "cipher", cipher_of(node));
  // The rest of the bridge form, less every credential (passwords, ids, obfuscation passwords,
  // REALITY short ids), the user names that go with them, and plug-in options, as ever.
  ordered_json rest = ordered_json::object();
  put_kind(rest, node.kind);
  for (const char* secret : {"password", "obfs_password", "short_id", "username", "plugin_opts"}) {
    rest.erase(secret);
  }
  for (const auto& [key, value] : rest.items()) {
    if (value.is_string()) {
      append_field(out, key.c_str(), value.get<std::string>());
    } else {
      out += ", " + key + ": " + value.dump();
    }
  }
  if (!node.unsupported.empty()) append_field(out, "unsupported", node.unsupported);
  out += " }";
  return out;
}

}  // namespace nimbrel
