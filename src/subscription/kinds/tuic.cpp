// tuic://uuid:password@host:port?congestion_control=&udp_relay_mode=&alpn=&sni=&allow_insecure=
// and list entries of type tuic. TUIC always speaks TLS.
#include "subscription/kinds/kinds.h"
#include "subscription/kinds/parts.h"
#include "subscription/parse.h"

namespace nimbrel {

std::optional<NodeInfo> KindFormat<TuicNode>::read_link(std::string_view, std::string_view rest) {
  const auto link = split_user_link(rest);
  if (!link) return std::nullopt;
  NodeInfo node;
  if (!read_host_port(link->host_part, kTlsDefaultPort, node)) return std::nullopt;
  TuicNode tuic;
  const auto [uuid, password] = split_once(link->user, ':');
  tuic.uuid = percent_decode(uuid);
  tuic.password = percent_decode(password.value_or(""));
  const LinkQuery query(link->query);
  tuic.congestion_control = query.get("congestion_control").value_or("");
  tuic.udp_relay_mode = query.get("udp_relay_mode").value_or("");
  tuic.tls.server_name = query.first_of({"sni", "peer"}).value_or("");
  tuic.tls.alpn = query.get("alpn").value_or("");
  tuic.tls.insecure =
      is_true(query.first_of({"allow_insecure", "allowInsecure", "insecure"}).value_or(""));
  node.name = link_name(link->fragment);
  set_flag(node);
  node.kind = std::move(tuic);
  return node;
}

std::optional<NodeInfo> KindFormat<TuicNode>::read_entry(const ProxyEntry& e) {
  NodeInfo node = entry_node(e, TuicNode{}, kTlsDefaultPort);
  auto& tuic = std::get<TuicNode>(node.kind);
  tuic.uuid = e[entry_key("uuid")];
  tuic.password = e[entry_key("password")];
  tuic.congestion_control = e[entry_key("congestion-controller")];
  tuic.udp_relay_mode = e[entry_key("udp-relay-mode")];
  read_entry_tls(e, true, tuic.tls, node.unsupported);
  return node;
}

}  // namespace nimbrel
