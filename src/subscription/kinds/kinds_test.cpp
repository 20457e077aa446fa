// Every kind's readers on the shapes real lists hold: share links, and list entries in flow style
// and (the same entry written out by a YAML emitter) block style. Credentials are made up.
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <string>

#include "common/base64_encode.h"
#include "subscription/parse.h"

namespace nimbrel {
namespace {

using nlohmann::json;

// The node's bridge form without its id, or null for no node.
json form_of(const std::vector<NodeInfo>& nodes) {
  if (nodes.empty()) return nullptr;
  EXPECT_EQ(nodes.size(), 1u);
  json form = json::parse(node_to_json(nodes[0]).dump());
  EXPECT_TRUE(form["id"].get<std::string>().starts_with(form["proto"].get<std::string>() + "-"));
  form.erase("id");
  return form;
}

// The eight keys with the given values, then `extra`.
json expected(const char* name, const char* server, int port, const char* uuid, const char* sni,
              const char* proto, const char* cipher, json extra = json::object()) {
  json form = {{"name", name}, {"flag", "\U0001F310"}, {"server", server}, {"port", port},
               {"uuid", uuid}, {"sni", sni},           {"proto", proto},   {"cipher", cipher}};
  form.update(extra);
  return form;
}

struct Case {
  const char* label;
  std::string text;
  json form;  // null: no node
};

void check_links(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(form_of(parse_share_links(c.text)), c.form) << c.label << "\n" << c.text;
  }
}

// The entry's flow line in block style, as a YAML emitter writes it.
std::string block_style(const std::string& flow_line) {
  YAML::Emitter out;
  out << YAML::BeginSeq << YAML::Load(flow_line.substr(2)) << YAML::EndSeq;
  return std::string(out.c_str()) + "\n";
}

void check_entries(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(form_of(parse_proxy_list("proxies:\n  " + c.text + "\n")), c.form)
        << c.label << " (flow)\n"
        << c.text;
    const std::string block = block_style(c.text);
    EXPECT_EQ(form_of(parse_proxy_list("proxies:\n" + block)), c.form) << c.label << " (block)\n"
                                                                       << block;
  }
}

std::string vmess_link(const json& object, bool url_safe_unpadded = false) {
  std::string text = encode_base64(object.dump());
  if (url_safe_unpadded) {
    for (char& c : text) c = c == '+' ? '-' : c == '/' ? '_' : c;
    while (text.ends_with('=')) text.pop_back();
  }
  return "vmess://" + text;
}

TEST(KindLinks, VMess) {
  const json ws_tls = {{"v", "2"},
                       {"ps", "HK vmess"},
                       {"add", "hk.example"},
                       {"port", "443"},
                       {"id", "u-1"},
                       {"aid", "0"},
                       {"scy", "auto"},
                       {"net", "ws"},
                       {"type", "none"},
                       {"host", "cdn.example"},
                       {"path", "/ray?ed=2048"},
                       {"tls", "tls"},
                       {"sni", "cdn.example"},
                       {"alpn", "h2,http/1.1"},
                       {"fp", "chrome"}};
  json grpc = {{"ps", "gRPC ~~~>>>"}, {"add", "g.example"}, {"port", 2083},  {"id", "u-2"},
               {"aid", 64},           {"net", "grpc"},      {"path", "svc"}, {"tls", ""}};
  json tcp_http = {
      {"add", "t.example"}, {"port", "80"}, {"id", "u"}, {"net", "tcp"}, {"type", "http"}};
  json kcp = {{"add", "k.example"}, {"port", 1}, {"id", "u"}, {"net", "kcp"}};
  check_links({
      {"ws + TLS, early data in the path, port and aid as strings", vmess_link(ws_tls),
       expected("HK vmess", "hk.example", 443, "u-1", "cdn.example", "vmess", "auto",
                {{"transport", "ws"},
                 {"path", "/ray"},
                 {"host", "cdn.example"},
                 {"max_early_data", 2048},
                 {"early_data_header", "Sec-WebSocket-Protocol"},
                 {"security", "tls"},
                 {"alpn", "h2,http/1.1"},
                 {"fingerprint", "chrome"}})},
      {"gRPC: the path is the service name; numbers; URL-safe base64 without padding",
       vmess_link(grpc, true),
       expected("gRPC ~~~>>>", "g.example", 2083, "u-2", "", "vmess", "auto",
                {{"transport", "grpc"}, {"service_name", "svc"}, {"alter_id", 64}})},
      {"TCP with an HTTP header: said, not guessed", vmess_link(tcp_http),
       expected("节点", "t.example", 80, "u", "", "vmess", "auto",
                {{"unsupported", "不支持：TCP HTTP 伪装"}})},
      {"mKCP", vmess_link(kcp),
       expected("节点", "k.example", 1, "u", "", "vmess", "auto",
                {{"unsupported", "不支持：mKCP 传输"}})},
      {"not JSON", "vmess://" + encode_base64("aes-128-gcm:u@h:1"), nullptr},
      {"no address", vmess_link({{"port", 1}, {"id", "u"}}), nullptr},
  });
}

TEST(KindLinks, VlessAndTrojan) {
  check_links({
      {"REALITY + vision over TCP, spx ignored",
       "vless://u@r.example:443?encryption=none&flow=xtls-rprx-vision&security=reality"
       "&sni=www.microsoft.com&fp=firefox&pbk=PUBKEY&sid=6ba8&spx=%2F&type=tcp&headerType=none#R",
       expected("R", "r.example", 443, "u", "www.microsoft.com", "vless", "",
                {{"security", "reality"},
                 {"fingerprint", "firefox"},
                 {"public_key", "PUBKEY"},
                 {"short_id", "6ba8"},
                 {"flow", "xtls-rprx-vision"}})},
      {"WebSocket without TLS keeps no server name",
       "vless://u@w.example:80?type=ws&path=%2Fws%3Fed%3D2560&host=h.example&sni=x#W",
       expected("W", "w.example", 80, "u", "", "vless", "",
                {{"transport", "ws"},
                 {"path", "/ws"},
                 {"host", "h.example"},
                 {"max_early_data", 2560},
                 {"early_data_header", "Sec-WebSocket-Protocol"}})},
      {"httpupgrade + TLS, allowInsecure",
       "vless://u@h.example:443?type=httpupgrade&path=%2Fup&host=h.example&security=tls"
       "&sni=h.example&allowInsecure=1#U",
       expected("U", "h.example", 443, "u", "h.example", "vless", "",
                {{"transport", "httpupgrade"},
                 {"path", "/up"},
                 {"host", "h.example"},
                 {"security", "tls"},
                 {"insecure", true}})},
      {"HTTP/2 transport", "vless://u@h.example:443?type=http&path=%2Fh2&security=tls&alpn=h2#H",
       expected("H", "h.example", 443, "u", "", "vless", "",
                {{"transport", "http"}, {"path", "/h2"}, {"security", "tls"}, {"alpn", "h2"}})},
      {"xhttp", "vless://u@x.example:443?type=xhttp&security=tls&mode=auto#X",
       expected("X", "x.example", 443, "u", "", "vless", "",
                {{"security", "tls"}, {"unsupported", "不支持：xhttp 传输"}})},
      {"an old XTLS flow", "vless://u@o.example:443?security=tls&flow=xtls-rprx-direct#O",
       expected("O", "o.example", 443, "u", "", "vless", "",
                {{"security", "tls"}, {"unsupported", "不支持：流控 xtls-rprx-direct"}})},
      {"XTLS security", "vless://u@o.example:443?security=xtls&flow=xtls-rprx-origin#O",
       expected("O", "o.example", 443, "u", "", "vless", "", {{"unsupported", "不支持：XTLS"}})},
      {"Trojan always speaks TLS; allowInsecure",
       "trojan://p%40ss@t.example:443?sni=s.example&allowInsecure=1#T%201",
       expected("T 1", "t.example", 443, "p@ss", "s.example", "trojan", "",
                {{"security", "tls"}, {"insecure", true}})},
      {"Trojan over gRPC with ALPN, the old peer key",
       "trojan://p@t.example:8443?security=tls&type=grpc&serviceName=g&peer=s.example&alpn=h2",
       expected(
           "节点", "t.example", 8443, "p", "s.example", "trojan", "",
           {{"transport", "grpc"}, {"service_name", "g"}, {"security", "tls"}, {"alpn", "h2"}})},
      {"Trojan's security=none is still TLS",
       "trojan://p@t.example:443?security=none&sni=s.example#N",
       expected("N", "t.example", 443, "p", "s.example", "trojan", "", {{"security", "tls"}})},
  });
}

TEST(KindLinks, QuicKindsAndAnyTls) {
  check_links({
      {"Hysteria2 with salamander",
       "hysteria2://pw@h.example:8443?insecure=1&obfs=salamander&obfs-password=op&sni=s.example#H",
       expected("H", "h.example", 8443, "pw", "s.example", "hysteria2", "",
                {{"security", "tls"},
                 {"insecure", true},
                 {"obfs", "salamander"},
                 {"obfs_password", "op"}})},
      {"hy2:// with a port list and a slash", "hy2://pw@h.example:443,5000-6000/?sni=s#P",
       expected("P", "h.example", 443, "pw", "s", "hysteria2", "",
                {{"security", "tls"}, {"ports", "443,5000-6000"}})},
      {"Hysteria2 with another obfuscation", "hysteria2://pw@h.example:443?obfs=gecko#G",
       expected("G", "h.example", 443, "pw", "", "hysteria2", "",
                {{"security", "tls"}, {"unsupported", "不支持：混淆 gecko"}})},
      {"TUIC",
       "tuic://u-1:p%3Aw@t.example:10088?sni=apple.com&allow_insecure=1&alpn=h3"
       "&udp_relay_mode=native&congestion_control=bbr&version=5#T",
       expected("T", "t.example", 10088, "u-1", "apple.com", "tuic", "",
                {{"security", "tls"},
                 {"alpn", "h3"},
                 {"insecure", true},
                 {"password", "p:w"},
                 {"congestion_control", "bbr"},
                 {"udp_relay_mode", "native"}})},
      {"AnyTLS, whatever security its link names",
       "anytls://pw@a.example:4430?security=none&type=tcp&sni=a.example&insecure=1&udp=1#A",
       expected("A", "a.example", 4430, "pw", "a.example", "anytls", "",
                {{"security", "tls"}, {"insecure", true}})},
  });
}

TEST(KindLinks, HttpSocksAndShadowsocksR) {
  const std::string ssr =
      encode_base64("s.example:10210:origin:aes-256-cfb:http_post:" + encode_base64("pw") +
                    "/?obfsparam=&remarks=" + encode_base64("SSR 01"));
  check_links({
      {"an HTTP proxy without credentials", "http://58.0.0.1:17981#%E2%9A%AA",
       expected("\u26AA", "58.0.0.1", 17981, "", "", "http", "")},
      {"HTTPS with base64 user:password",
       "https://" + encode_base64("user:pa:ss") + "@h.example:1443#S",
       expected("S", "h.example", 1443, "pa:ss", "", "http", "",
                {{"security", "tls"}, {"username", "user"}})},
      {"HTTP with percent-encoded credentials", "http://u%40x:p@h.example:8080/",
       expected("节点", "h.example", 8080, "p", "", "http", "", {{"username", "u@x"}})},
      {"a web address is no proxy", "https://example.com/sub?token=1", nullptr},
      {"an address without port is no proxy", "http://example.com#x", nullptr},
      {"SOCKS with base64 credentials",
       "socks://" + encode_base64("admin:admin") + "@1.2.3.4:1080#K",
       expected("K", "1.2.3.4", 1080, "admin", "", "socks", "", {{"username", "admin"}})},
      {"socks5:// without credentials", "socks5://[2001:db8::1]:1081",
       expected("节点", "2001:db8::1", 1081, "", "", "socks", "")},
      {"ShadowsocksR: listed, never connected", "ssr://" + ssr,
       expected("SSR 01", "s.example", 10210, "pw", "", "ss", "aes-256-cfb",
                {{"unsupported", "不支持：ShadowsocksR"}})},
      {"a notice dressed as a node",
       vmess_link({{"ps", "更新于 02-07"}, {"add", "x"}, {"port", "0"}}),
       expected("更新于 02-07", "x", 0, "", "", "vmess", "auto",
                {{"unsupported", "不支持：端口 0"}})},
  });
}

TEST(KindEntries, V2RayKinds) {
  check_entries({
      {"VMess ws + TLS with nested options",
       "- {name: v, server: v.example, port: 443, type: vmess, uuid: u, alterId: 0, "
       "cipher: auto, tls: true, servername: s.example, network: ws, ws-opts: {path: /p, "
       "headers: {Host: h.example}, max-early-data: 2048, early-data-header-name: "
       "Sec-WebSocket-Protocol}}",
       expected("v", "v.example", 443, "u", "s.example", "vmess", "auto",
                {{"transport", "ws"},
                 {"path", "/p"},
                 {"host", "h.example"},
                 {"max_early_data", 2048},
                 {"early_data_header", "Sec-WebSocket-Protocol"},
                 {"security", "tls"}})},
      {"VMess h2 with a host list, alterId",
       "- {name: h, server: h.example, port: 443, type: vmess, uuid: u, alterId: 2, cipher: "
       "zero, tls: true, network: h2, h2-opts: {host: [a.example, b.example], path: /h2}}",
       expected("h", "h.example", 443, "u", "", "vmess", "zero",
                {{"transport", "http"},
                 {"path", "/h2"},
                 {"host", "a.example"},
                 {"security", "tls"},
                 {"alter_id", 2}})},
      {"VMess with HTTP header obfuscation",
       "- {name: o, server: o.example, port: 80, type: vmess, uuid: u, network: http, "
       "http-opts: {path: [/], headers: {Host: [o.example]}}}",
       expected("o", "o.example", 80, "u", "", "vmess", "auto",
                {{"transport", "http"},
                 {"path", "/"},
                 {"host", "o.example"},
                 {"unsupported", "不支持：TCP HTTP 伪装"}})},
      {"VLESS REALITY + vision over gRPC, ALPN list",
       "- {name: r, server: r.example, port: 443, type: vless, uuid: u, network: grpc, tls: true, "
       "udp: true, flow: xtls-rprx-vision, servername: www.example.com, client-fingerprint: "
       "chrome, alpn: [h2, \"http/1.1\"], reality-opts: {public-key: K, short-id: ab}, "
       "grpc-opts: {grpc-service-name: g}}",
       expected("r", "r.example", 443, "u", "www.example.com", "vless", "",
                {{"transport", "grpc"},
                 {"service_name", "g"},
                 {"security", "reality"},
                 {"alpn", "h2,http/1.1"},
                 {"fingerprint", "chrome"},
                 {"public_key", "K"},
                 {"short_id", "ab"},
                 {"flow", "xtls-rprx-vision"}})},
      {"tls: false drops the server name and is no TLS",
       "- {name: f, server: f.example, port: 80, type: vless, uuid: u, tls: false, "
       "servername: f.example, network: ws, ws-opts: {path: \"/a?ed=2048\"}}",
       expected("f", "f.example", 80, "u", "", "vless", "",
                {{"transport", "ws"},
                 {"path", "/a"},
                 {"max_early_data", 2048},
                 {"early_data_header", "Sec-WebSocket-Protocol"}})},
      {"VLESS over xhttp",
       "- {name: x, server: x.example, port: 443, type: vless, uuid: u, network: xhttp}",
       expected("x", "x.example", 443, "u", "", "vless", "",
                {{"unsupported", "不支持：xhttp 传输"}})},
      {"httpupgrade as lists write it",
       "- {name: g, server: g.example, port: 80, type: vless, uuid: u, network: ws, ws-opts: "
       "{path: /up, v2ray-http-upgrade: true}}",
       expected("g", "g.example", 80, "u", "", "vless", "",
                {{"transport", "httpupgrade"}, {"path", "/up"}})},
      {"Trojan ws: TLS without asking, sni, skip-cert-verify",
       "- {name: t, server: t.example, port: 443, type: trojan, password: p, sni: s.example, "
       "skip-cert-verify: true, network: ws, ws-opts: {path: /t}}",
       expected("t", "t.example", 443, "p", "s.example", "trojan", "",
                {{"transport", "ws"}, {"path", "/t"}, {"security", "tls"}, {"insecure", true}})},
      {"a certificate pin the core cannot check",
       "- {name: c, server: c.example, port: 443, type: trojan, password: p, fingerprint: "
       "ab12}",
       expected("c", "c.example", 443, "p", "", "trojan", "",
                {{"security", "tls"}, {"unsupported", "不支持：证书指纹固定"}})},
  });
}

TEST(KindEntries, OtherKinds) {
  check_entries({
      {"Shadowsocks keeps its v2ray-plugin",
       "- {name: s, server: s.example, port: 443, type: ss, cipher: aes-128-gcm, password: p, "
       "plugin: v2ray-plugin, plugin-opts: {mode: websocket, tls: true, host: h.example, path: "
       "/v, mux: true}}",
       expected("s", "s.example", 443, "p", "", "ss", "aes-128-gcm",
                {{"plugin", "v2ray-plugin"}, {"plugin_opts", "tls;host=h.example;path=/v"}})},
      {"Shadowsocks with obfs",
       "- {name: o, server: o.example, port: 8388, type: ss, cipher: chacha20-ietf-poly1305, "
       "password: p, plugin: obfs, plugin-opts: {mode: tls, host: bing.com}}",
       expected("o", "o.example", 8388, "p", "", "ss", "chacha20-ietf-poly1305",
                {{"plugin", "obfs-local"}, {"plugin_opts", "obfs=tls;obfs-host=bing.com"}})},
      {"Shadowsocks with a plug-in the core does not run",
       "- {name: k, server: k.example, port: 1, type: ss, cipher: aes-128-gcm, password: p, "
       "plugin: shadow-tls, plugin-opts: {host: h, password: x}}",
       expected("k", "k.example", 1, "p", "", "ss", "aes-128-gcm",
                {{"plugin", "shadow-tls"},
                 {"plugin_opts", ""},
                 {"unsupported", "不支持：插件 shadow-tls"}})},
      {"ShadowsocksR",
       "- {name: r, server: r.example, port: 1, type: ssr, cipher: rc4-md5, "
       "password: p, protocol: origin, obfs: plain}",
       expected("r", "r.example", 1, "p", "", "ss", "rc4-md5",
                {{"unsupported", "不支持：ShadowsocksR"}})},
      {"Hysteria2 hopping with salamander",
       "- {name: h, server: h.example, port: 443, ports: 443-4443, type: hysteria2, password: "
       "p, obfs: salamander, obfs-password: o, sni: s.example, skip-cert-verify: true, alpn: "
       "[h3]}",
       expected("h", "h.example", 443, "p", "s.example", "hysteria2", "",
                {{"security", "tls"},
                 {"alpn", "h3"},
                 {"insecure", true},
                 {"obfs", "salamander"},
                 {"obfs_password", "o"},
                 {"ports", "443-4443"}})},
      {"TUIC",
       "- {name: t, server: t.example, port: 10088, type: tuic, uuid: u, password: p, "
       "congestion-controller: bbr, udp-relay-mode: native, sni: s.example, alpn: [h3]}",
       expected("t", "t.example", 10088, "u", "s.example", "tuic", "",
                {{"security", "tls"},
                 {"alpn", "h3"},
                 {"password", "p"},
                 {"congestion_control", "bbr"},
                 {"udp_relay_mode", "native"}})},
      {"AnyTLS",
       "- {name: a, server: a.example, port: 443, type: anytls, password: p, sni: "
       "a.example, client-fingerprint: chrome, udp: true}",
       expected("a", "a.example", 443, "p", "a.example", "anytls", "",
                {{"security", "tls"}, {"fingerprint", "chrome"}})},
      {"an HTTPS proxy",
       "- {name: h, server: h.example, port: 443, type: http, username: u, "
       "password: p, tls: true, sni: s.example}",
       expected("h", "h.example", 443, "p", "s.example", "http", "",
                {{"security", "tls"}, {"username", "u"}})},
      {"an HTTP proxy without port", "- {name: h, server: h.example, type: http}",
       expected("h", "h.example", 80, "", "", "http", "")},
      {"SOCKS5",
       "- {name: k, server: k.example, port: 1080, type: socks5, username: u, "
       "password: p, udp: true}",
       expected("k", "k.example", 1080, "p", "", "socks", "", {{"username", "u"}})},
  });
}

TEST(KindEntries, FlowCollectionsThatDoNotCloseAreReadThePlainWay) {
  // The list never closed makes the rest of the line plain text, split at every ",".
  const auto nodes = parse_proxy_list(
      "proxies:\n- {type: vless, ws-opts: {path: [/x, server: s, network: ws, uuid: u}\n");
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].server, "s");
  EXPECT_EQ(credential_of(nodes[0]), "u");
  // Collections nest to a limit; deeper ones are plain text too.
  std::string deep = "proxies:\n- {type: ss, password: p, x: ";
  for (int i = 0; i < 20; ++i) deep += "{a: ";
  for (int i = 0; i < 20; ++i) deep += "}";
  deep += ", server: s}\n";
  const auto deep_nodes = parse_proxy_list(deep);
  ASSERT_EQ(deep_nodes.size(), 1u);
  EXPECT_EQ(credential_of(deep_nodes[0]), "p");
}

}  // namespace
}  // namespace nimbrel
