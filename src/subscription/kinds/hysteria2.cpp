// hysteria2:// and hy2:// links (`auth@host:port[,ports]/?obfs=salamander&obfs-password=&sni=
// &insecure=`), and list entries of type hysteria2. Hysteria2 always speaks TLS.
#include "common/text.h"
#include "subscription/kinds/kinds.h"
#include "subscription/kinds/parts.h"
#include "subscription/parse.h"

namespace nimbrel {
namespace {

// A port list such as "443,5000-6000": digits, "," and "-" only, starting with a port.
bool is_port_list(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789,-") == std::string_view::npos &&
         text.front() >= '0' && text.front() <= '9';
}

// The first port of a list, the one the node is probed and named by.
uint16_t first_port(std::string_view list) {
  return parse_port(list.substr(0, list.find_first_of(",-")), kTlsDefaultPort);
}

void read_obfs(std::string_view obfs, Hysteria2Node& hy2, std::string& unsupported) {
  if (obfs.empty() || obfs == "none") return;
  if (obfs == "salamander") {
    hy2.obfs = obfs;
  } else if (unsupported.empty()) {
    unsupported = unsupported_text("混淆 " + std::string(obfs));
  }
}

}  // namespace

std::optional<NodeInfo> KindFormat<Hysteria2Node>::read_link(std::string_view,
                                                             std::string_view rest) {
  const auto link = split_user_link(rest);
  if (!link) return std::nullopt;
  NodeInfo node;
  Hysteria2Node hy2;
  // The port may be a list ("host:443,5000-6000"), which the common reader takes for no port.
  const std::string_view host_port = link->host_part.substr(0, link->host_part.find_first_of("/?"));
  const size_t colon = host_port.rfind(':');
  const std::string_view port_text =
      colon == std::string_view::npos ? std::string_view() : host_port.substr(colon + 1);
  if (!read_host_port(link->host_part, kTlsDefaultPort, node)) return std::nullopt;
  if (is_port_list(port_text) && port_text.find_first_of(",-") != std::string_view::npos) {
    hy2.ports = port_text;
    node.port = first_port(port_text);
  }
  const LinkQuery query(link->query);
  if (const auto mport = query.get("mport"); mport && is_port_list(*mport)) hy2.ports = *mport;
  hy2.password = percent_decode(link->user);
  read_obfs(query.get("obfs").value_or(""), hy2, node.unsupported);
  hy2.obfs_password = query.get("obfs-password").value_or("");
  hy2.tls.server_name = query.first_of({"sni", "peer"}).value_or("");
  hy2.tls.insecure = is_true(query.get("insecure").value_or(""));
  hy2.tls.alpn = query.get("alpn").value_or("");
  if (query.get("pinSHA256") && node.unsupported.empty()) {
    node.unsupported = unsupported_text("证书指纹固定");
  }
  node.name = link_name(link->fragment);
  set_flag(node);
  node.kind = std::move(hy2);
  return node;
}

std::optional<NodeInfo> KindFormat<Hysteria2Node>::read_entry(const ProxyEntry& e) {
  NodeInfo node = entry_node(e, Hysteria2Node{}, kTlsDefaultPort);
  auto& hy2 = std::get<Hysteria2Node>(node.kind);
  hy2.password = e[entry_key("password")];
  if (const std::string_view ports = e[entry_key("ports")]; is_port_list(ports)) {
    hy2.ports = ports;
    if (e[entry_key("port")].empty()) node.port = first_port(ports);
  }
  read_obfs(e[entry_key("obfs")], hy2, node.unsupported);
  hy2.obfs_password = e[entry_key("obfs-password")];
  read_entry_tls(e, true, hy2.tls, node.unsupported);
  return node;
}

}  // namespace nimbrel
