// http:// and https:// proxy links and list entries of type http (HTTPS with `tls: true`).
#include "subscription/kinds/kinds.h"
#include "subscription/kinds/parts.h"
#include "subscription/parse.h"

namespace nimbrel {
namespace {

constexpr uint16_t kHttpDefaultPort = 80;

}  // namespace

std::optional<NodeInfo> KindFormat<HttpNode>::read_link(std::string_view scheme,
                                                        std::string_view rest) {
  const bool https = scheme == "https://";
  NodeInfo node;
  auto link = read_proxy_link(rest, https ? kTlsDefaultPort : kHttpDefaultPort, node);
  if (!link) return std::nullopt;
  HttpNode http;
  http.username = std::move(link->username);
  http.password = std::move(link->password);
  if (https) {
    const LinkQuery query(link->query);
    http.tls = tls_on();
    http.tls.server_name = query.first_of({"sni", "peer"}).value_or("");
    http.tls.insecure = is_true(query.first_of({"insecure", "allowInsecure"}).value_or(""));
  }
  node.name = link_name(link->fragment);
  set_flag(node);
  node.kind = std::move(http);
  return node;
}

std::optional<NodeInfo> KindFormat<HttpNode>::read_entry(const ProxyEntry& e) {
  const bool tls = is_true(e[entry_key("tls")]);
  NodeInfo node = entry_node(e, HttpNode{}, tls ? kTlsDefaultPort : kHttpDefaultPort);
  auto& http = std::get<HttpNode>(node.kind);
  http.username = e[entry_key("username")];
  http.password = e[entry_key("password")];
  read_entry_tls(e, false, http.tls, node.unsupported);
  return node;
}

}  // namespace nimbrel
