#include "subscription/kinds/parts.h"

#include "common/text.h"
#include "subscription/parse.h"

namespace nimbrel {

std::pair<std::string_view, std::optional<std::string_view>> split_once(std::string_view text,
                                                                        char separator) {
  const size_t at = text.find(separator);
  if (at == std::string_view::npos) return {text, std::nullopt};
  return {text.substr(0, at), text.substr(at + 1)};
}

std::string_view unbracket(std::string_view server) {
  if (server.size() > 2 && server.front() == '[' && server.back() == ']') {
    return server.substr(1, server.size() - 2);
  }
  return server;
}

bool read_host_port(std::string_view host_part, uint16_t fallback, NodeInfo& node) {
  host_part = host_part.substr(0, host_part.find_first_of("/?"));
  std::optional<std::string_view> port;
  if (host_part.starts_with('[')) {
    const size_t close = host_part.find(']');
    if (close == std::string_view::npos) return false;
    node.server = host_part.substr(1, close - 1);
    const std::string_view after = host_part.substr(close + 1);
    if (after.starts_with(':')) port = after.substr(1);
  } else {
    const auto [server, after] = split_once(host_part, ':');
    node.server = server;
    port = after;
  }
  node.port = port ? parse_port(*port, fallback) : fallback;
  return !node.server.empty();
}

std::optional<UserLink> split_user_link(std::string_view rest) {
  const auto [user, after_at] = split_once(rest, '@');
  if (!after_at) return std::nullopt;
  UserLink link;
  link.user = user;
  const auto [before_fragment, fragment] = split_once(*after_at, '#');
  link.fragment = fragment;
  const auto [host_part, query] = split_once(before_fragment, '?');
  link.host_part = host_part;
  link.query = query.value_or(std::string_view());
  return link;
}

LinkQuery::LinkQuery(std::string_view query) {
  while (!query.empty()) {
    const auto [piece, more] = split_once(query, '&');
    const auto [key, value] = split_once(piece, '=');
    if (!key.empty()) pairs_.emplace_back(key, value.value_or(std::string_view()));
    if (!more) break;
    query = *more;
  }
}

std::optional<std::string> LinkQuery::get(std::string_view key) const {
  for (const auto& [k, v] : pairs_) {
    if (k == key) return percent_decode(v);
  }
  return std::nullopt;
}

std::optional<std::string> LinkQuery::first_of(std::initializer_list<std::string_view> keys) const {
  for (const auto key : keys) {
    if (auto value = get(key)) return value;
  }
  return std::nullopt;
}

bool is_true(std::string_view text) {
  return text == "1" || text == "true" || text == "True" || text == "TRUE";
}

std::string link_name(const std::optional<std::string_view>& fragment, std::string_view fallback) {
  return fragment ? percent_decode(*fragment) : std::string(fallback);
}

void set_flag(NodeInfo& node) { node.flag = region_flag(node.server); }

std::string unsupported_text(std::string_view what) { return "不支持：" + std::string(what); }

void take_early_data(Transport& transport) {
  const size_t mark = transport.path.find("?ed=");
  if (mark == std::string::npos) return;
  const std::string_view digits = std::string_view(transport.path).substr(mark + 4);
  uint64_t value = 0;
  size_t used = 0;
  while (used < digits.size() && digits[used] >= '0' && digits[used] <= '9' && value < 1u << 30) {
    value = value * 10 + static_cast<uint64_t>(digits[used++] - '0');
  }
  // Only a plain "?ed=N" is the mark; any other query stays part of the path.
  if (used == 0 || used != digits.size()) return;
  transport.path.resize(mark);
  transport.max_early_data = static_cast<uint32_t>(value);
  transport.early_data_header = "Sec-WebSocket-Protocol";
}

namespace {

// The reason for a transport the core has no client for, by the name links and lists use.
std::string transport_unsupported(std::string_view type) {
  if (type == "xhttp" || type == "splithttp") return unsupported_text("xhttp 传输");
  if (type == "kcp" || type == "mkcp") return unsupported_text("mKCP 传输");
  if (type == "quic") return unsupported_text("QUIC 传输");
  return unsupported_text(std::string(type) + " 传输");
}

// Sets `reason` unless an earlier one was found: the first reason is the one shown.
void give_reason(std::string& unsupported, std::string reason) {
  if (unsupported.empty()) unsupported = std::move(reason);
}

}  // namespace

void read_link_transport(const LinkQuery& query, Transport& t, std::string& unsupported) {
  const std::string type = query.get("type").value_or("tcp");
  const auto path_and_host = [&] {
    t.path = query.get("path").value_or("");
    t.host = query.get("host").value_or("");
  };
  if (type == "tcp" || type.empty() || type == "raw" || type == "none") {
    if (query.get("headerType") == "http") {
      give_reason(unsupported, unsupported_text("TCP HTTP 伪装"));
    }
  } else if (type == "ws") {
    t.type = TransportType::kWs;
    path_and_host();
    take_early_data(t);
  } else if (type == "grpc") {
    t.type = TransportType::kGrpc;
    t.service_name = query.get("serviceName").value_or("");
  } else if (type == "http" || type == "h2") {
    t.type = TransportType::kHttp;
    path_and_host();
  } else if (type == "httpupgrade") {
    t.type = TransportType::kHttpUpgrade;
    path_and_host();
  } else {
    give_reason(unsupported, transport_unsupported(type));
  }
}

void read_link_tls(const LinkQuery& query, Security fallback, Tls& tls, std::string& unsupported) {
  const auto security = query.get("security");
  if (!security || security->empty()) {
    tls.security = fallback;
  } else if (*security == "none") {
    tls.security = Security::kNone;
  } else if (*security == "tls") {
    tls.security = Security::kTls;
  } else if (*security == "reality") {
    tls.security = Security::kReality;
  } else {
    tls.security = Security::kNone;
    give_reason(unsupported,
                unsupported_text(*security == "xtls" ? "XTLS" : *security + " 安全层"));
  }
  if (tls.security == Security::kNone) return;
  tls.server_name = query.first_of({"sni", "serverName", "peer"}).value_or("");
  tls.alpn = query.get("alpn").value_or("");
  tls.fingerprint = query.get("fp").value_or("");
  tls.insecure =
      is_true(query.first_of({"allowInsecure", "insecure", "allow_insecure"}).value_or(""));
  if (tls.security == Security::kReality) {
    tls.public_key = query.get("pbk").value_or("");
    tls.short_id = query.get("sid").value_or("");
  }
}

void read_entry_transport(const ProxyEntry& e, Transport& t, std::string& unsupported) {
  const std::string_view network = e[entry_key("network")];
  // A list value may be a list; its first element is the one the core gets.
  const auto first = [](std::string_view list) { return list.substr(0, list.find(',')); };
  if (network.empty() || network == "tcp" || network == "none") return;
  if (network == "ws") {
    t.type = is_true(e[entry_key("ws-opts.v2ray-http-upgrade")]) ? TransportType::kHttpUpgrade
                                                                 : TransportType::kWs;
    t.path = e[entry_key("ws-opts.path")];
    t.host = e[entry_key("ws-opts.headers.Host")];
    if (t.type == TransportType::kHttpUpgrade) return;
    const auto early = read_port(e[entry_key("ws-opts.max-early-data")]);
    if (early && *early > 0) {
      t.max_early_data = *early;
      const std::string_view header = e[entry_key("ws-opts.early-data-header-name")];
      t.early_data_header = header.empty() ? "Sec-WebSocket-Protocol" : std::string(header);
    } else {
      take_early_data(t);
    }
  } else if (network == "grpc") {
    t.type = TransportType::kGrpc;
    t.service_name = e[entry_key("grpc-opts.grpc-service-name")];
  } else if (network == "h2") {
    t.type = TransportType::kHttp;
    t.host = first(e[entry_key("h2-opts.host")]);
    t.path = e[entry_key("h2-opts.path")];
  } else if (network == "http") {
    // A fake HTTP request before a raw TCP stream, which the core does not speak.
    t.type = TransportType::kHttp;
    t.host = first(e[entry_key("http-opts.headers.Host")]);
    t.path = first(e[entry_key("http-opts.path")]);
    give_reason(unsupported, unsupported_text("TCP HTTP 伪装"));
  } else {
    give_reason(unsupported, transport_unsupported(network));
  }
}

void read_entry_tls(const ProxyEntry& e, bool always, Tls& tls, std::string& unsupported) {
  // A pin of the whole certificate: the core pins public keys only.
  if (!e[entry_key("fingerprint")].empty()) {
    give_reason(unsupported, unsupported_text("证书指纹固定"));
  }
  const bool reality = !e[entry_key("reality-opts.public-key")].empty();
  if (reality) {
    tls.security = Security::kReality;
  } else if (always || is_true(e[entry_key("tls")])) {
    tls.security = Security::kTls;
  } else {
    tls.security = Security::kNone;
    return;
  }
  const std::string_view servername = e[entry_key("servername")];
  tls.server_name = servername.empty() ? e[entry_key("sni")] : servername;
  tls.alpn = e[entry_key("alpn")];
  tls.fingerprint = e[entry_key("client-fingerprint")];
  tls.insecure = is_true(e[entry_key("skip-cert-verify")]);
  if (reality) {
    tls.public_key = e[entry_key("reality-opts.public-key")];
    tls.short_id = e[entry_key("reality-opts.short-id")];
  }
}

NodeInfo entry_node(const ProxyEntry& e, NodeKind kind, uint16_t fallback) {
  NodeInfo node;
  node.name = e[entry_key("name")];
  node.server = unbracket(e[entry_key("server")]);
  node.port = parse_port(e[entry_key("port")], fallback);
  node.kind = std::move(kind);
  set_flag(node);
  return node;
}

void read_flow(std::string_view flow, std::string& out, std::string& unsupported) {
  if (flow.empty() || flow == "none") return;
  if (flow == "xtls-rprx-vision") {
    out = flow;
    return;
  }
  give_reason(unsupported, unsupported_text("流控 " + std::string(flow)));
}

std::optional<ProxyLink> read_proxy_link(std::string_view rest, uint16_t fallback, NodeInfo& node) {
  ProxyLink link;
  const auto [before_fragment, fragment] = split_once(rest, '#');
  link.fragment = fragment;
  const auto [before_query, query] = split_once(before_fragment, '?');
  link.query = query.value_or(std::string_view());
  std::string_view authority = before_query;
  if (authority.ends_with('/')) authority.remove_suffix(1);
  if (authority.find('/') != std::string_view::npos) return std::nullopt;
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    const std::string_view user = authority.substr(0, at);
    authority = authority.substr(at + 1);
    std::string plain;
    const auto decoded = decode_base64_unpadded(user);
    if (decoded && is_valid_utf8(*decoded) && decoded->find(':') != std::string::npos) {
      plain = *decoded;
    } else {
      plain = percent_decode(user);
    }
    const auto [name, password] = split_once(plain, ':');
    link.username = name;
    link.password = password.value_or("");
  }
  // A proxy always names its port; without one the text is more likely a web address.
  const size_t colon = authority.rfind(':');
  if (colon == std::string_view::npos || colon + 1 == authority.size() || authority.back() == ']') {
    return std::nullopt;
  }
  if (!read_host_port(authority, fallback, node)) return std::nullopt;
  return link;
}

}  // namespace nimbrel
