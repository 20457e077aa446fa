#include "engine/outbound.h"

#include <string>
#include <string_view>

namespace nimbrel {
namespace {

using nlohmann::json;

void put_text(json& out, const char* key, const std::string& text) {
  if (!text.empty()) out[key] = text;
}

json comma_list(std::string_view text) {
  json list = json::array();
  while (!text.empty()) {
    const size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    if (!item.empty()) list.push_back(item);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return list;
}

// The V2Ray transport object, or nothing for plain TCP.
void put_transport(json& out, const Transport& t) {
  json transport;
  switch (t.type) {
    case TransportType::kTcp:
      return;
    case TransportType::kWs:
      transport["type"] = "ws";
      put_text(transport, "path", t.path);
      if (!t.host.empty()) transport["headers"] = {{"Host", t.host}};
      if (t.max_early_data > 0) {
        transport["max_early_data"] = t.max_early_data;
        put_text(transport, "early_data_header_name", t.early_data_header);
      }
      break;
    case TransportType::kGrpc:
      transport["type"] = "grpc";
      put_text(transport, "service_name", t.service_name);
      break;
    case TransportType::kHttp:
      transport["type"] = "http";
      if (!t.host.empty()) transport["host"] = comma_list(t.host);
      put_text(transport, "path", t.path);
      break;
    case TransportType::kHttpUpgrade:
      transport["type"] = "httpupgrade";
      put_text(transport, "host", t.host);
      put_text(transport, "path", t.path);
      break;
  }
  out["transport"] = std::move(transport);
}

// The TLS object, or nothing for a node without TLS. REALITY needs uTLS: the node's
// fingerprint, else Chrome's.
void put_tls(json& out, const Tls& tls) {
  if (tls.security == Security::kNone) return;
  json object = {{"enabled", true}};
  put_text(object, "server_name", tls.server_name);
  if (tls.insecure) object["insecure"] = true;
  if (!tls.alpn.empty()) object["alpn"] = comma_list(tls.alpn);
  const bool reality = tls.security == Security::kReality;
  std::string fingerprint = tls.fingerprint;
  if (reality && fingerprint.empty()) fingerprint = "chrome";
  if (!fingerprint.empty()) object["utls"] = {{"enabled", true}, {"fingerprint", fingerprint}};
  if (reality) {
    object["reality"] = {{"enabled", true}, {"public_key", tls.public_key}};
    put_text(object["reality"], "short_id", tls.short_id);
  }
  out["tls"] = std::move(object);
}

// "443,5000-6000" as the core's ranges: ["443:443", "5000:6000"].
json port_ranges(std::string_view ports) {
  json ranges = json::array();
  for (const auto& item : comma_list(ports)) {
    std::string range = item.get<std::string>();
    const size_t dash = range.find('-');
    if (dash == std::string::npos) {
      range += ":" + range;
    } else {
      range[dash] = ':';
    }
    ranges.push_back(std::move(range));
  }
  return ranges;
}

}  // namespace

json node_outbound(const NodeInfo& node) {
  json out = {{"tag", "proxy"}, {"server", node.server}, {"server_port", node.port}};
  std::visit(Overloaded{
                 [&](const VlessNode& k) {
                   out["type"] = "vless";
                   out["uuid"] = k.uuid;
                   put_text(out, "flow", k.flow);
                   put_tls(out, k.tls);
                   put_transport(out, k.transport);
                 },
                 [&](const ShadowsocksNode& k) {
                   out["type"] = "shadowsocks";
                   out["method"] = k.method;
                   out["password"] = k.password;
                   if (!k.plugin.empty()) {
                     out["plugin"] = k.plugin;
                     out["plugin_opts"] = k.plugin_opts;
                   }
                 },
                 [&](const VmessNode& k) {
                   out["type"] = "vmess";
                   out["uuid"] = k.uuid;
                   put_text(out, "security", k.security);
                   if (k.alter_id > 0) out["alter_id"] = k.alter_id;
                   put_tls(out, k.tls);
                   put_transport(out, k.transport);
                 },
                 [&](const TrojanNode& k) {
                   out["type"] = "trojan";
                   out["password"] = k.password;
                   put_tls(out, k.tls);
                   put_transport(out, k.transport);
                 },
                 [&](const Hysteria2Node& k) {
                   out["type"] = "hysteria2";
                   out["password"] = k.password;
                   // A hopping node is reached on its ranges, which the core takes instead.
                   if (!k.ports.empty()) {
                     out.erase("server_port");
                     out["server_ports"] = port_ranges(k.ports);
                   }
                   if (!k.obfs.empty()) {
                     out["obfs"] = {{"type", k.obfs}, {"password", k.obfs_password}};
                   }
                   put_tls(out, k.tls);
                 },
                 [&](const TuicNode& k) {
                   out["type"] = "tuic";
                   out["uuid"] = k.uuid;
                   put_text(out, "password", k.password);
                   put_text(out, "congestion_control", k.congestion_control);
                   put_text(out, "udp_relay_mode", k.udp_relay_mode);
                   put_tls(out, k.tls);
                 },
                 [&](const AnyTlsNode& k) {
                   out["type"] = "anytls";
                   out["password"] = k.password;
                   put_tls(out, k.tls);
                 },
                 [&](const HttpNode& k) {
                   out["type"] = "http";
                   put_text(out, "username", k.username);
                   put_text(out, "password", k.password);
                   put_tls(out, k.tls);
                 },
                 [&](const SocksNode& k) {
                   out["type"] = "socks";
                   put_text(out, "username", k.username);
                   put_text(out, "password", k.password);
                 },
             },
             node.kind);
  return out;
}

}  // namespace nimbrel
