// vmess://base64(JSON {v ps add port id aid scy net type host path tls sni alpn fp}), either
// alphabet, padding optional, `port` and `aid` strings or numbers; and list entries of type
// vmess.
#include <nlohmann/json.hpp>

#include "common/text.h"
#include "subscription/kinds/kinds.h"
#include "subscription/kinds/parts.h"
#include "subscription/parse.h"

namespace nimbrel {
namespace {

// A member as text: strings as they are, numbers written out, anything else empty.
std::string member(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) return {};
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number_unsigned()) return std::to_string(it->get<uint64_t>());
  return {};
}

uint32_t alter_id(std::string_view text) { return read_port(text).value_or(0); }

// `net` and the header `type` of the link's JSON, as the link's transport.
void read_json_transport(const nlohmann::json& link, Transport& t, std::string& unsupported) {
  const std::string net = member(link, "net");
  if (net.empty() || net == "tcp" || net == "raw" || net == "none") {
    if (member(link, "type") == "http") unsupported = unsupported_text("TCP HTTP 伪装");
    return;
  }
  const std::string host = member(link, "host");
  const std::string path = member(link, "path");
  if (net == "ws") {
    t.type = TransportType::kWs;
  } else if (net == "grpc") {
    t.type = TransportType::kGrpc;
    t.service_name = path;
    return;
  } else if (net == "h2" || net == "http") {
    t.type = TransportType::kHttp;
  } else if (net == "httpupgrade") {
    t.type = TransportType::kHttpUpgrade;
  } else {
    // Every other transport reads as the links' type does.
    read_link_transport(LinkQuery("type=" + net), t, unsupported);
    return;
  }
  t.host = host.substr(0, host.find(','));
  t.path = path;
  if (t.type == TransportType::kWs) take_early_data(t);
}

void read_json_tls(const nlohmann::json& link, Tls& tls) {
  if (member(link, "tls") != "tls") return;
  tls.security = Security::kTls;
  tls.server_name = member(link, "sni");
  tls.alpn = member(link, "alpn");
  tls.fingerprint = member(link, "fp");
  tls.insecure = is_true(member(link, "allowInsecure"));
}

}  // namespace

std::optional<NodeInfo> KindFormat<VmessNode>::read_link(std::string_view, std::string_view rest) {
  const auto decoded = decode_base64_unpadded(trim(rest));
  if (!decoded || !is_valid_utf8(*decoded)) return std::nullopt;
  const auto link = nlohmann::json::parse(*decoded, nullptr, false);
  if (!link.is_object()) return std::nullopt;

  NodeInfo node;
  node.server = unbracket(member(link, "add"));
  if (node.server.empty()) return std::nullopt;
  node.port = parse_port(member(link, "port"), kTlsDefaultPort);
  node.name = link.contains("ps") ? member(link, "ps") : std::string("节点");
  VmessNode vmess;
  vmess.uuid = member(link, "id");
  vmess.alter_id = alter_id(member(link, "aid"));
  if (const std::string scy = member(link, "scy"); !scy.empty()) vmess.security = scy;
  read_json_transport(link, vmess.transport, node.unsupported);
  read_json_tls(link, vmess.tls);
  set_flag(node);
  node.kind = std::move(vmess);
  return node;
}

std::optional<NodeInfo> KindFormat<VmessNode>::read_entry(const ProxyEntry& e) {
  NodeInfo node = entry_node(e, VmessNode{}, kTlsDefaultPort);
  auto& vmess = std::get<VmessNode>(node.kind);
  vmess.uuid = e[entry_key("uuid")];
  vmess.alter_id = alter_id(e[entry_key("alterId")]);
  if (const std::string_view cipher = e[entry_key("cipher")]; !cipher.empty()) {
    vmess.security = cipher;
  }
  read_entry_transport(e, vmess.transport, node.unsupported);
  read_entry_tls(e, false, vmess.tls, node.unsupported);
  return node;
}

}  // namespace nimbrel
