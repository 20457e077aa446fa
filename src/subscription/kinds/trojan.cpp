// trojan://password@host[:port][?sni=&type=…][#name], and list entries of type trojan. Trojan
// always speaks TLS.
#include "subscription/kinds/kinds.h"
#include "subscription/kinds/parts.h"
#include "subscription/parse.h"

namespace nimbrel {

std::optional<NodeInfo> KindFormat<TrojanNode>::read_link(std::string_view, std::string_view rest) {
  const auto link = split_user_link(rest);
  if (!link) return std::nullopt;
  NodeInfo node;
  if (!read_host_port(link->host_part, kTlsDefaultPort, node)) return std::nullopt;
  const LinkQuery query(link->query);
  TrojanNode trojan;
  trojan.password = percent_decode(link->user);
  read_link_transport(query, trojan.transport, node.unsupported);
  read_link_tls(query, Security::kTls, trojan.tls, node.unsupported);
  // "security=none" is not Trojan: the protocol has no form without TLS.
  if (trojan.tls.security == Security::kNone) {
    trojan.tls = tls_on();
    trojan.tls.server_name = query.first_of({"sni", "peer"}).value_or("");
  }
  node.name = link_name(link->fragment);
  set_flag(node);
  node.kind = std::move(trojan);
  return node;
}

std::optional<NodeInfo> KindFormat<TrojanNode>::read_entry(const ProxyEntry& e) {
  NodeInfo node = entry_node(e, TrojanNode{}, kTlsDefaultPort);
  auto& trojan = std::get<TrojanNode>(node.kind);
  trojan.password = e[entry_key("password")];
  read_entry_transport(e, trojan.transport, node.unsupported);
  read_entry_tls(e, true, trojan.tls, node.unsupported);
  return node;
}

}  // namespace nimbrel
