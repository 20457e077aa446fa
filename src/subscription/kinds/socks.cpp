// socks:// and socks5:// proxy links and list entries of type socks5.
#include "subscription/kinds/kinds.h"
#include "subscription/kinds/parts.h"
#include "subscription/parse.h"

namespace nimbrel {
namespace {

constexpr uint16_t kSocksDefaultPort = 1080;

}  // namespace

std::optional<NodeInfo> KindFormat<SocksNode>::read_link(std::string_view, std::string_view rest) {
  NodeInfo node;
  auto link = read_proxy_link(rest, kSocksDefaultPort, node);
  if (!link) return std::nullopt;
  node.name = link_name(link->fragment);
  set_flag(node);
  node.kind = SocksNode{std::move(link->username), std::move(link->password)};
  return node;
}

std::optional<NodeInfo> KindFormat<SocksNode>::read_entry(const ProxyEntry& e) {
  NodeInfo node = entry_node(e, SocksNode{}, kSocksDefaultPort);
  auto& socks = std::get<SocksNode>(node.kind);
  socks.username = e[entry_key("username")];
  socks.password = e[entry_key("password")];
  // The core's SOCKS client has no TLS.
  if (is_true(e[entry_key("tls")])) node.unsupported = unsupported_text("SOCKS over TLS");
  return node;
}

}  // namespace nimbrel
