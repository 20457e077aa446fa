// anytls://password@host:port?sni=&insecure= and list entries of type anytls. AnyTLS always
// speaks TLS.
#include "subscription/kinds/kinds.h"
#include "subscription/kinds/parts.h"
#include "subscription/parse.h"

namespace nimbrel {

std::optional<NodeInfo> KindFormat<AnyTlsNode>::read_link(std::string_view, std::string_view rest) {
  const auto link = split_user_link(rest);
  if (!link) return std::nullopt;
  NodeInfo node;
  if (!read_host_port(link->host_part, kTlsDefaultPort, node)) return std::nullopt;
  AnyTlsNode anytls;
  anytls.password = percent_decode(link->user);
  const LinkQuery query(link->query);
  anytls.tls.server_name = query.first_of({"sni", "peer"}).value_or("");
  anytls.tls.alpn = query.get("alpn").value_or("");
  anytls.tls.fingerprint = query.get("fp").value_or("");
  anytls.tls.insecure = is_true(query.first_of({"insecure", "allowInsecure"}).value_or(""));
  node.name = link_name(link->fragment);
  set_flag(node);
  node.kind = std::move(anytls);
  return node;
}

std::optional<NodeInfo> KindFormat<AnyTlsNode>::read_entry(const ProxyEntry& e) {
  NodeInfo node = entry_node(e, AnyTlsNode{}, kTlsDefaultPort);
  auto& anytls = std::get<AnyTlsNode>(node.kind);
  anytls.password = e[entry_key("password")];
  read_entry_tls(e, true, anytls.tls, node.unsupported);
  return node;
}

}  // namespace nimbrel
