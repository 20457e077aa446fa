// vless://uuid@host[:port][?type=&security=&sni=&flow=…][#name], and list entries of type vless.
#include "subscription/kinds/kinds.h"
#include "subscription/kinds/parts.h"
#include "subscription/parse.h"

namespace nimbrel {
namespace {

// VLESS's own encryption: "none" everywhere but in the newest servers, which the core lacks.
void read_encryption(std::string_view encryption, std::string& unsupported) {
  if (!encryption.empty() && encryption != "none" && unsupported.empty()) {
    unsupported = unsupported_text("VLESS 加密");
  }
}

}  // namespace

std::optional<NodeInfo> KindFormat<VlessNode>::read_link(std::string_view, std::string_view rest) {
  const auto link = split_user_link(rest);
  if (!link) return std::nullopt;
  NodeInfo node;
  if (!read_host_port(link->host_part, kVlessDefaultPort, node)) return std::nullopt;
  const LinkQuery query(link->query);
  VlessNode vless;
  vless.uuid = percent_decode(link->user);
  read_link_transport(query, vless.transport, node.unsupported);
  read_link_tls(query, Security::kNone, vless.tls, node.unsupported);
  read_flow(query.get("flow").value_or(""), vless.flow, node.unsupported);
  read_encryption(query.get("encryption").value_or(""), node.unsupported);
  node.name = link_name(link->fragment);
  set_flag(node);
  node.kind = std::move(vless);
  return node;
}

std::optional<NodeInfo> KindFormat<VlessNode>::read_entry(const ProxyEntry& e) {
  NodeInfo node = entry_node(e, VlessNode{}, kVlessDefaultPort);
  auto& vless = std::get<VlessNode>(node.kind);
  vless.uuid = e[entry_key("uuid")];
  read_entry_transport(e, vless.transport, node.unsupported);
  read_entry_tls(e, false, vless.tls, node.unsupported);
  read_flow(e[entry_key("flow")], vless.flow, node.unsupported);
  read_encryption(e[entry_key("encryption")], node.unsupported);
  return node;
}

}  // namespace nimbrel
