// ss:// links in SIP002 and legacy form, ssr:// links (kept, but the core has no
// ShadowsocksR), and list entries of type ss and ssr.
#include "common/text.h"
#include "subscription/kinds/kinds.h"
#include "subscription/kinds/parts.h"
#include "subscription/parse.h"

namespace nimbrel {
namespace {

constexpr std::string_view kDefaultName = "SS节点";

// Shadowsocks methods are named with letters, digits and "-" (also "_", "." and "+" in some
// cores); anything else means the text was not a credential at all.
bool is_method_name(std::string_view method) {
  if (method.empty()) return false;
  for (const char c : method) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_' || c == '.' || c == '+';
    if (!ok) return false;
  }
  return true;
}

// "method:password" (the password may hold further ":"); false when the text is no such pair,
// so that a link never yields a node the core would reject or mis-key.
bool read_credentials(std::string_view text, ShadowsocksNode& ss) {
  const auto [method, password] = split_once(text, ':');
  if (!password || !is_method_name(method) || !is_valid_utf8(text)) return false;
  ss.method = method;
  ss.password = *password;
  return true;
}

// The user part of a SIP002 link: "method:password" in base64 (either alphabet, padded or not),
// or percent-encoded plain text (how 2022 methods are written).
bool read_ss_user(std::string_view user, ShadowsocksNode& ss) {
  if (const auto decoded = decode_base64_unpadded(user)) {
    if (read_credentials(*decoded, ss)) return true;
  }
  const std::string plain = percent_decode(user);
  if (plain != user) {
    if (const auto decoded = decode_base64_unpadded(plain)) {
      if (read_credentials(*decoded, ss)) return true;
    }
  }
  return read_credentials(plain, ss);
}

void plugin_unsupported(const ShadowsocksNode& ss, std::string& unsupported) {
  if (!ss.plugin.empty() && !is_core_plugin(ss.plugin) && unsupported.empty()) {
    unsupported = unsupported_text("插件 " + ss.plugin);
  }
}

// The `plugin` parameter after the host ("/?plugin=obfs-local%3Bobfs%3Dhttp..."): the core runs
// obfs-local (also written simple-obfs) and v2ray-plugin itself; any other keeps its name and
// makes the node one the core cannot reach.
void read_plugin(std::string_view host_part, ShadowsocksNode& ss) {
  const size_t query_at = host_part.find('?');
  if (query_at == std::string_view::npos) return;
  const auto value = LinkQuery(host_part.substr(query_at + 1)).get("plugin");
  if (!value) return;
  const auto [name, options] = split_once(*value, ';');
  if (name.empty()) return;
  ss.plugin = name == "simple-obfs" ? "obfs-local" : std::string(name);
  ss.plugin_opts = options ? std::string(*options) : std::string();
}

std::optional<NodeInfo> read_ss_link(std::string_view rest) {
  const auto [link, fragment] = split_once(rest, '#');
  NodeInfo node;
  ShadowsocksNode ss;
  std::string legacy;  // the decoded body of a link written whole in base64
  std::string_view host_part, query_part;
  if (const auto [before_at, after_at] = split_once(link, '@'); after_at) {
    if (!read_ss_user(before_at, ss)) return std::nullopt;
    host_part = query_part = *after_at;
  } else {
    query_part = link;
    // "method:password@host:port" in base64; the password may hold "@", the host never does.
    const auto decoded = decode_base64_unpadded(link.substr(0, link.find_first_of("/?")));
    if (!decoded || !is_valid_utf8(*decoded)) return std::nullopt;
    legacy = *decoded;
    const size_t at = legacy.rfind('@');
    if (at == std::string::npos) return std::nullopt;
    host_part = std::string_view(legacy).substr(at + 1);
    if (!read_credentials(std::string_view(legacy).substr(0, at), ss)) return std::nullopt;
  }
  read_plugin(query_part, ss);
  if (!read_host_port(host_part, kShadowsocksDefaultPort, node)) return std::nullopt;
  plugin_unsupported(ss, node.unsupported);
  node.name =
      (!fragment || fragment->empty()) ? std::string(kDefaultName) : percent_decode(*fragment);
  set_flag(node);
  node.kind = std::move(ss);
  return node;
}

std::string decoded_param(std::string_view value) {
  const auto bytes = decode_base64_unpadded(value);
  return bytes ? utf8_lossy(*bytes) : std::string();
}

// base64 of "host:port:protocol:method:obfs:base64(password)/?remarks=base64(name)&...".
std::optional<NodeInfo> read_ssr_link(std::string_view rest) {
  const auto decoded = decode_base64_unpadded(trim(rest));
  if (!decoded) return std::nullopt;
  const std::string text = utf8_lossy(*decoded);
  const auto [main, params] = split_once(text, '/');
  // Five fields from the right: the host, an IPv6 one too, keeps every other ":".
  std::string_view fields[5];
  std::string_view head = main;
  for (int i = 4; i >= 0; --i) {
    const size_t colon = head.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    fields[i] = head.substr(colon + 1);
    head = head.substr(0, colon);
  }
  NodeInfo node;
  node.server = unbracket(head);
  if (node.server.empty()) return std::nullopt;
  node.port = parse_port(fields[0], kShadowsocksDefaultPort);
  ShadowsocksNode ss;
  ss.method = fields[2];
  ss.password = decoded_param(fields[4]);
  std::string_view query = params.value_or("");
  if (query.starts_with('?')) query.remove_prefix(1);
  const std::string name = decoded_param(LinkQuery(query).get("remarks").value_or(""));
  node.name = name.empty() ? std::string(kDefaultName) : name;
  node.unsupported = unsupported_text("ShadowsocksR");
  set_flag(node);
  node.kind = std::move(ss);
  return node;
}

// A list entry's `plugin` and `plugin-opts` as the SIP003 plug-in and options the core takes.
void read_entry_plugin(const ProxyEntry& e, ShadowsocksNode& ss, std::string& unsupported) {
  const std::string_view plugin = e[entry_key("plugin")];
  if (plugin.empty()) return;
  const std::string_view mode = e[entry_key("plugin-opts.mode")];
  const std::string_view host = e[entry_key("plugin-opts.host")];
  const std::string_view path = e[entry_key("plugin-opts.path")];
  std::string options;
  const auto add = [&options](std::string_view option) {
    if (!options.empty()) options += ';';
    options += option;
  };
  if (plugin == "obfs" || plugin == "simple-obfs" || plugin == "obfs-local") {
    ss.plugin = "obfs-local";
    if (!mode.empty()) add("obfs=" + std::string(mode));
    if (!host.empty()) add("obfs-host=" + std::string(host));
  } else if (plugin == "v2ray-plugin") {
    ss.plugin = "v2ray-plugin";
    if (!mode.empty() && mode != "websocket") {
      unsupported = unsupported_text("v2ray-plugin " + std::string(mode) + " 模式");
    }
    if (is_true(e[entry_key("plugin-opts.tls")])) add("tls");
    if (!host.empty()) add("host=" + std::string(host));
    if (!path.empty()) add("path=" + std::string(path));
  } else {
    ss.plugin = plugin;
  }
  ss.plugin_opts = std::move(options);
  plugin_unsupported(ss, unsupported);
}

}  // namespace

std::optional<NodeInfo> KindFormat<ShadowsocksNode>::read_link(std::string_view scheme,
                                                               std::string_view rest) {
  return scheme == "ssr://" ? read_ssr_link(rest) : read_ss_link(rest);
}

std::optional<NodeInfo> KindFormat<ShadowsocksNode>::read_entry(const ProxyEntry& e) {
  NodeInfo node = entry_node(e, ShadowsocksNode{}, kShadowsocksDefaultPort);
  auto& ss = std::get<ShadowsocksNode>(node.kind);
  ss.method = e[entry_key("cipher")];
  ss.password = e[entry_key("password")];
  if (e[entry_key("type")] == "ssr") {
    node.unsupported = unsupported_text("ShadowsocksR");
  } else {
    read_entry_plugin(e, ss, node.unsupported);
  }
  return node;
}

}  // namespace nimbrel
