// Arbitrary bodies through every parser entry point. Beyond "no crash, no UB": a body that is
// valid UTF-8 must give nodes whose texts are valid UTF-8 and that come back unchanged through
// their bridge form; a share link never gives a node without a server, with a method that is no
// method name, or with a plug-in the core cannot run unless the node says it cannot be used; a
// proxy list in which nothing is quoted or nested and no entry is in block style reads, for its
// VLESS and Shadowsocks entries, exactly as the plain comma-split reading below; and any text
// written into an entry as a quoted scalar comes back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "subscription/node_info.h"
#include "subscription/parse.h"

namespace {

void check_nodes(const std::vector<nimbrel::NodeInfo>& nodes, bool input_valid_utf8) {
  for (const auto& node : nodes) {
    if (node.flag != nimbrel::region_flag(node.server)) std::abort();
    if (!node.unsupported.empty() && !node.unsupported.starts_with("不支持：")) std::abort();
    if (!input_valid_utf8) continue;
    const auto json = nimbrel::node_to_json(node);
    for (const auto& [key, value] : json.items()) {
      if (value.is_string() && !nimbrel::is_valid_utf8(value.get<std::string>())) std::abort();
    }
    // dump() throws (and so aborts) on invalid UTF-8; the page's copy must read back the same.
    const auto back = nimbrel::node_from_json(nlohmann::json::parse(json.dump()));
    if (!back || !(*back == node)) std::abort();
  }
}

bool is_method_name(const std::string& method) {
  return !method.empty() &&
         method.find_first_not_of(
             "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.+") ==
             std::string::npos;
}

void check_link_nodes(const std::vector<nimbrel::NodeInfo>& nodes) {
  for (const auto& node : nodes) {
    if (node.server.empty()) std::abort();
    const auto* ss = std::get_if<nimbrel::ShadowsocksNode>(&node.kind);
    if (!ss) continue;
    if (!ss->plugin.empty() && !nimbrel::is_core_plugin(ss->plugin) && node.unsupported.empty()) {
      std::abort();
    }
    // ShadowsocksR links carry their method as written; the node is never connected.
    if (node.unsupported.empty() && !is_method_name(ss->method)) std::abort();
  }
}

// The body with every line that starts a block-style entry blanked out, so that only flow
// entries remain to be read, and every quote, "{", "[" and "]" but those of a line's leading
// "- {" run replaced, so that nothing is quoted or nested.
std::string plain_flow_entries(std::string_view text) {
  std::string out;
  for (const std::string_view raw : nimbrel::split_lines(text)) {
    const std::string_view line = nimbrel::trim(raw);
    const bool block = line == "-" || (line.starts_with("- ") && !line.starts_with("- {"));
    if (block) {
      out += "#\n";
      continue;
    }
    size_t keep = static_cast<size_t>(line.data() - raw.data());
    for (std::string_view rest = line; rest.starts_with("- {"); rest.remove_prefix(3)) keep += 3;
    std::string copy(raw);
    for (size_t i = keep; i < copy.size(); ++i) {
      const char c = copy[i];
      if (c == '"' || c == '\'' || c == '{' || c == '[' || c == ']') copy[i] = '`';
    }
    // A quote before the kept run (none can be in it) is replaced too.
    for (size_t i = 0; i < keep; ++i) {
      if (copy[i] == '"' || copy[i] == '\'') copy[i] = '`';
    }
    out += copy;
    out += '\n';
  }
  return out;
}

// The entry reading from before quoted scalars and nested collections were understood: braces
// stripped, split at every ",", keys and values verbatim. The eight keys of a VLESS or
// Shadowsocks entry, without its flag.
std::optional<nlohmann::ordered_json> plain_entry(std::string_view line) {
  using nimbrel::trim;
  while (line.starts_with("- {")) line.remove_prefix(3);
  while (line.ends_with('}')) line.remove_suffix(1);
  std::map<std::string_view, std::string_view> entry;
  size_t start = 0;
  while (start <= line.size()) {
    size_t comma = line.find(',', start);
    if (comma == std::string_view::npos) comma = line.size();
    const std::string_view piece = trim(line.substr(start, comma - start));
    start = comma + 1;
    const size_t colon = piece.find(':');
    if (colon != std::string_view::npos) {
      entry[trim(piece.substr(0, colon))] = trim(piece.substr(colon + 1));
    }
  }
  const auto get = [&entry](std::string_view key) {
    const auto it = entry.find(key);
    return std::string(it == entry.end() ? std::string_view() : it->second);
  };
  std::string server = get("server");
  if (server.size() > 2 && server.front() == '[' && server.back() == ']') {
    server = server.substr(1, server.size() - 2);
  }
  const std::string type = get("type");
  nlohmann::ordered_json out;
  out["name"] = get("name");
  out["server"] = server;
  if (type == "vless") {
    const bool tls = get("tls") == "true" || get("tls") == "True" || get("tls") == "TRUE";
    out["port"] = nimbrel::parse_port(get("port"), 443);
    out["uuid"] = get("uuid");
    out["sni"] = !tls ? "" : !get("servername").empty() ? get("servername") : get("sni");
    out["proto"] = "vless";
    out["cipher"] = "";
  } else if (type == "ss" || type == "ssr") {
    out["port"] = nimbrel::parse_port(get("port"), 10086);
    out["uuid"] = get("password");
    out["sni"] = "";
    out["proto"] = "ss";
    out["cipher"] = get("cipher");
  } else {
    return std::nullopt;
  }
  return out;
}

std::vector<nlohmann::ordered_json> plain_proxy_list(std::string_view text) {
  std::vector<nlohmann::ordered_json> nodes;
  bool inside = false;
  for (const std::string_view raw : nimbrel::split_lines(text)) {
    const std::string_view line = nimbrel::trim(raw);
    if (!inside) {
      inside = line.starts_with("proxies:");
      continue;
    }
    if (line.starts_with("proxies:")) continue;
    if (line.starts_with("proxy-groups:") || line.starts_with("rules:")) break;
    if (!line.starts_with("- {")) continue;
    if (auto node = plain_entry(line)) nodes.push_back(std::move(*node));
  }
  return nodes;
}

// Length of the UTF-8 sequence that starts with `lead` in valid UTF-8.
size_t sequence_length(unsigned char lead) {
  return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

// `text` as a double-quoted YAML scalar, escapes of several kinds mixed; `valid` tells whether
// the text is UTF-8, which lets non-ASCII characters be written as \U escapes.
std::string double_quoted(std::string_view text, bool valid) {
  std::string out = "\"";
  char escape[16];
  for (size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '"' || byte == '\\') {
      out += '\\';
      out += text[i++];
    } else if (byte == '\n') {
      out += "\\n";
      ++i;
    } else if (byte < 0x20 || byte == 0x7F) {
      std::snprintf(escape, sizeof escape, byte % 2 ? "\\x%02x" : "\\u%04X", byte);
      out += escape;
      ++i;
    } else if (byte >= 0x80 && valid) {
      const size_t length = sequence_length(byte);
      if (byte % 2) {
        uint32_t c = byte & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
        for (size_t k = 1; k < length; ++k) {
          c = c << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        std::snprintf(escape, sizeof escape, "\\U%08X", c);
        out += escape;
      } else {
        out += text.substr(i, length);
      }
      i += length;
    } else {
      out += text[i++];
    }
  }
  return out + "\"";
}

std::string single_quoted(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const bool valid = nimbrel::is_valid_utf8(body);
  check_nodes(nimbrel::parse_subscription(body), valid);
  // The share-link and YAML readers directly, so that links need not be base64-wrapped.
  const auto links = nimbrel::parse_share_links(body);
  check_nodes(links, valid);
  check_link_nodes(links);
  check_nodes(nimbrel::parse_proxy_list(body), valid);

  // Without quotes and nesting the reading is the plain one; they are replaced rather than the
  // input skipped, so every input checks the property.
  const std::string unquoted = plain_flow_entries(body);
  std::vector<nlohmann::ordered_json> read;
  for (const auto& node : nimbrel::parse_proxy_list(unquoted)) {
    const auto proto = nimbrel::proto_of(node);
    if (proto != "vless" && proto != "ss") continue;
    nlohmann::ordered_json eight;
    eight["name"] = node.name;
    eight["server"] = node.server;
    eight["port"] = node.port;
    eight["uuid"] = nimbrel::credential_of(node);
    eight["sni"] = nimbrel::sni_of(node);
    eight["proto"] = proto;
    eight["cipher"] = nimbrel::cipher_of(node);
    read.push_back(std::move(eight));
  }
  if (read != plain_proxy_list(unquoted)) std::abort();

  // The body as a quoted password, and as a single-quoted name where a line may hold it.
  const bool one_line = body.find_first_of("\r\n") == std::string_view::npos;
  const auto nodes = nimbrel::parse_proxy_list(
      "proxies:\n- {type: ss, password: " + double_quoted(body, valid) +
      (one_line ? ", name: " + single_quoted(body) : std::string()) + "}\n");
  if (nodes.size() != 1 || nimbrel::credential_of(nodes[0]) != body) std::abort();
  if (one_line && nodes[0].name != body) std::abort();
  return 0;
}
