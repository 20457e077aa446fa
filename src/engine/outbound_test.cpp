// The node outbound of every kind × transport × security: exactly what the node asked for, in the
// core's own terms.
#include "engine/outbound.h"

#include <gtest/gtest.h>

#include "engine/config_writer.h"

namespace nimbrel {
namespace {

using nlohmann::json;

// A node in its bridge form: the eight keys from `proto`, `uuid`, `sni` and `cipher`, then
// `extra`.
NodeInfo bridge_node(const char* proto, const char* uuid, const char* sni, const char* cipher,
                     json extra = json::object()) {
  json form = {{"name", "n"},  {"flag", ""}, {"server", "n.example"}, {"port", 443},
               {"uuid", uuid}, {"sni", sni}, {"proto", proto},        {"cipher", cipher}};
  form.update(extra);
  auto node = node_from_json(form);
  EXPECT_TRUE(node.ok()) << form.dump() << ": " << node.error();
  return node.ok() ? *node : NodeInfo{};
}

// The outbound's own members beside type, tag, server and server_port.
json common(const char* type) {
  return {{"type", type}, {"tag", "proxy"}, {"server", "n.example"}, {"server_port", 443}};
}

json with(json base, const json& extra) {
  base.update(extra);
  return base;
}

struct Case {
  const char* label;
  NodeInfo node;
  json outbound;
};

void check(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(node_outbound(c.node), c.outbound) << c.label << "\n"
                                                 << node_outbound(c.node).dump(1);
    // The writer puts this very object first among the outbounds.
    const json document = json::parse(render_core_config(c.node, "/r", false, "s"));
    EXPECT_EQ(document["outbounds"][0], c.outbound) << c.label;
  }
}

TEST(NodeOutbound, Vless) {
  check({
      {"plain TCP, no TLS, no flow", bridge_node("vless", "u", "", ""),
       with(common("vless"), {{"uuid", "u"}})},
      {"TCP + TLS + vision, the service's own shape",
       bridge_node("vless", "u", "s.example", "",
                   {{"security", "tls"}, {"flow", "xtls-rprx-vision"}}),
       with(common("vless"), {{"uuid", "u"},
                              {"flow", "xtls-rprx-vision"},
                              {"tls", {{"enabled", true}, {"server_name", "s.example"}}}})},
      {"ws + TLS: early data, Host, ALPN list, uTLS, insecure",
       bridge_node("vless", "u", "s.example", "",
                   {{"transport", "ws"},
                    {"path", "/ray"},
                    {"host", "h.example"},
                    {"max_early_data", 2048},
                    {"early_data_header", "Sec-WebSocket-Protocol"},
                    {"security", "tls"},
                    {"alpn", "h2,http/1.1"},
                    {"fingerprint", "chrome"},
                    {"insecure", true}}),
       with(common("vless"), {{"uuid", "u"},
                              {"transport",
                               {{"type", "ws"},
                                {"path", "/ray"},
                                {"headers", {{"Host", "h.example"}}},
                                {"max_early_data", 2048},
                                {"early_data_header_name", "Sec-WebSocket-Protocol"}}},
                              {"tls",
                               {{"enabled", true},
                                {"server_name", "s.example"},
                                {"insecure", true},
                                {"alpn", {"h2", "http/1.1"}},
                                {"utls", {{"enabled", true}, {"fingerprint", "chrome"}}}}}})},
      {"ws without TLS writes no TLS", bridge_node("vless", "u", "", "", {{"transport", "ws"}}),
       with(common("vless"), {{"uuid", "u"}, {"transport", {{"type", "ws"}}}})},
      {"REALITY + vision without fingerprint: Chrome's",
       bridge_node("vless", "u", "www.example.com", "",
                   {{"security", "reality"},
                    {"public_key", "K"},
                    {"short_id", "ab"},
                    {"flow", "xtls-rprx-vision"}}),
       with(common("vless"),
            {{"uuid", "u"},
             {"flow", "xtls-rprx-vision"},
             {"tls",
              {{"enabled", true},
               {"server_name", "www.example.com"},
               {"utls", {{"enabled", true}, {"fingerprint", "chrome"}}},
               {"reality", {{"enabled", true}, {"public_key", "K"}, {"short_id", "ab"}}}}}})},
      {"REALITY keeps the node's fingerprint",
       bridge_node("vless", "u", "w", "",
                   {{"security", "reality"}, {"public_key", "K"}, {"fingerprint", "firefox"}}),
       with(common("vless"), {{"uuid", "u"},
                              {"tls",
                               {{"enabled", true},
                                {"server_name", "w"},
                                {"utls", {{"enabled", true}, {"fingerprint", "firefox"}}},
                                {"reality", {{"enabled", true}, {"public_key", "K"}}}}}})},
      {"gRPC + TLS",
       bridge_node("vless", "u", "", "",
                   {{"transport", "grpc"}, {"service_name", "g"}, {"security", "tls"}}),
       with(common("vless"), {{"uuid", "u"},
                              {"transport", {{"type", "grpc"}, {"service_name", "g"}}},
                              {"tls", {{"enabled", true}}}})},
      {"HTTP transport: hosts as a list",
       bridge_node("vless", "u", "", "", {{"transport", "http"}, {"host", "a,b"}, {"path", "/h"}}),
       with(common("vless"),
            {{"uuid", "u"},
             {"transport", {{"type", "http"}, {"host", {"a", "b"}}, {"path", "/h"}}}})},
      {"httpupgrade",
       bridge_node("vless", "u", "", "",
                   {{"transport", "httpupgrade"}, {"host", "h"}, {"path", "/up"}}),
       with(common("vless"),
            {{"uuid", "u"},
             {"transport", {{"type", "httpupgrade"}, {"host", "h"}, {"path", "/up"}}}})},
  });
}

TEST(NodeOutbound, VmessAndTrojan) {
  check({
      {"VMess TCP: security, alter id", bridge_node("vmess", "u", "", "zero", {{"alter_id", 4}}),
       with(common("vmess"), {{"uuid", "u"}, {"security", "zero"}, {"alter_id", 4}})},
      {"VMess ws + TLS",
       bridge_node("vmess", "u", "s", "auto",
                   {{"transport", "ws"}, {"path", "/v"}, {"security", "tls"}}),
       with(common("vmess"), {{"uuid", "u"},
                              {"security", "auto"},
                              {"transport", {{"type", "ws"}, {"path", "/v"}}},
                              {"tls", {{"enabled", true}, {"server_name", "s"}}}})},
      {"VMess gRPC + TLS",
       bridge_node("vmess", "u", "", "auto",
                   {{"transport", "grpc"}, {"service_name", "g"}, {"security", "tls"}}),
       with(common("vmess"), {{"uuid", "u"},
                              {"security", "auto"},
                              {"transport", {{"type", "grpc"}, {"service_name", "g"}}},
                              {"tls", {{"enabled", true}}}})},
      {"Trojan TCP + TLS, insecure",
       bridge_node("trojan", "p", "s", "", {{"security", "tls"}, {"insecure", true}}),
       with(common("trojan"),
            {{"password", "p"},
             {"tls", {{"enabled", true}, {"server_name", "s"}, {"insecure", true}}}})},
      {"Trojan ws + TLS",
       bridge_node("trojan", "p", "s", "",
                   {{"transport", "ws"}, {"host", "h"}, {"security", "tls"}}),
       with(common("trojan"), {{"password", "p"},
                               {"transport", {{"type", "ws"}, {"headers", {{"Host", "h"}}}}},
                               {"tls", {{"enabled", true}, {"server_name", "s"}}}})},
  });
}

TEST(NodeOutbound, QuicKindsAnyTlsHttpSocksShadowsocks) {
  check({
      {"Hysteria2 with salamander",
       bridge_node("hysteria2", "p", "s", "",
                   {{"security", "tls"}, {"obfs", "salamander"}, {"obfs_password", "o"}}),
       with(common("hysteria2"), {{"password", "p"},
                                  {"obfs", {{"type", "salamander"}, {"password", "o"}}},
                                  {"tls", {{"enabled", true}, {"server_name", "s"}}}})},
      {"Hysteria2 hopping: ranges instead of the port",
       bridge_node("hysteria2", "p", "", "", {{"security", "tls"}, {"ports", "443,5000-6000"}}),
       [] {
         json out = with(common("hysteria2"), {{"password", "p"},
                                               {"server_ports", {"443:443", "5000:6000"}},
                                               {"tls", {{"enabled", true}}}});
         out.erase("server_port");
         return out;
       }()},
      {"TUIC",
       bridge_node("tuic", "u", "s", "",
                   {{"security", "tls"},
                    {"alpn", "h3"},
                    {"password", "p"},
                    {"congestion_control", "bbr"},
                    {"udp_relay_mode", "native"}}),
       with(common("tuic"),
            {{"uuid", "u"},
             {"password", "p"},
             {"congestion_control", "bbr"},
             {"udp_relay_mode", "native"},
             {"tls", {{"enabled", true}, {"server_name", "s"}, {"alpn", {"h3"}}}}})},
      {"AnyTLS", bridge_node("anytls", "p", "s", "", {{"security", "tls"}}),
       with(common("anytls"),
            {{"password", "p"}, {"tls", {{"enabled", true}, {"server_name", "s"}}}})},
      {"HTTP without credentials", bridge_node("http", "", "", ""), common("http")},
      {"HTTPS with credentials",
       bridge_node("http", "p", "s", "", {{"security", "tls"}, {"username", "u"}}),
       with(common("http"), {{"username", "u"},
                             {"password", "p"},
                             {"tls", {{"enabled", true}, {"server_name", "s"}}}})},
      {"SOCKS with credentials", bridge_node("socks", "p", "", "", {{"username", "u"}}),
       with(common("socks"), {{"username", "u"}, {"password", "p"}})},
      {"SOCKS without", bridge_node("socks", "", "", ""), common("socks")},
      {"Shadowsocks 2022", bridge_node("ss", "k==", "", "2022-blake3-aes-128-gcm"),
       with(common("shadowsocks"), {{"method", "2022-blake3-aes-128-gcm"}, {"password", "k=="}})},
      {"Shadowsocks + v2ray-plugin",
       bridge_node("ss", "p", "", "aes-128-gcm",
                   {{"plugin", "v2ray-plugin"}, {"plugin_opts", "tls;host=h"}}),
       with(common("shadowsocks"), {{"method", "aes-128-gcm"},
                                    {"password", "p"},
                                    {"plugin", "v2ray-plugin"},
                                    {"plugin_opts", "tls;host=h"}})},
  });
}

}  // namespace
}  // namespace nimbrel
