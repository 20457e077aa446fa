// Arbitrary bodies through every parser entry point. Beyond "no crash, no UB": a body that is
// valid UTF-8 must give nodes whose texts are valid UTF-8 and serialise to JSON; a share link
// never gives a node without a server, with a method that is no method name or with a plug-in
// the core cannot run; a proxy list in which nothing is quoted and no entry is in block style
// reads exactly as the plain comma-split reading below; and any text written into an entry as a
// quoted scalar comes back unchanged.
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
#include "subscription/parse.h"

namespace {

void check_nodes(const std::vector<nimbrel::NodeInfo>& nodes, bool input_valid_utf8) {
  for (const auto& node : nodes) {
    if (node.proto != "vless" && node.proto != "ss") std::abort();
    if (node.flag != nimbrel::region_flag(node.server)) std::abort();
    if (!input_valid_utf8) continue;
    for (const auto* text : {&node.name, &node.server, &node.uuid_or_password, &node.sni,
                             &node.cipher, &node.plugin, &node.plugin_opts}) {
      if (!nimbrel::is_valid_utf8(*text)) std::abort();
    }
    (void)nimbrel::node_to_json(node).dump();  // throws (and so aborts) on invalid UTF-8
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
    if (!node.plugin.empty() && !nimbrel::is_core_plugin(node.plugin)) std::abort();
    if (node.proto == "ss" && !is_method_name(node.cipher)) std::abort();
  }
}

// The body with every line that starts a block-style entry blanked out, so that only flow
// entries remain to be read.
std::string without_block_entries(std::string_view text) {
  std::string out;
  for (const std::string_view raw : nimbrel::split_lines(text)) {
    const std::string_view line = nimbrel::trim(raw);
    const bool block = line == "-" || (line.starts_with("- ") && !line.starts_with("- {"));
    out += block ? std::string_view("#") : raw;
    out += '\n';
  }
  return out;
}

// The entry reading from before quoted scalars were understood: braces stripped, split at every
// ",", keys and values verbatim.
std::optional<nimbrel::NodeInfo> plain_entry(std::string_view line) {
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
  nimbrel::NodeInfo node{get("name"), "", get("server"), 0, "", "", get("type"), ""};
  if (node.proto == "vless") {
    node.port = nimbrel::parse_port(get("port"), 443);
    node.uuid_or_password = get("uuid");
    node.sni = get("servername");
  } else if (node.proto == "ss") {
    node.port = nimbrel::parse_port(get("port"), 10086);
    node.uuid_or_password = get("password");
    node.cipher = get("cipher");
  } else {
    return std::nullopt;
  }
  node.flag = nimbrel::region_flag(node.server);
  return node;
}

std::vector<nimbrel::NodeInfo> plain_proxy_list(std::string_view text) {
  std::vector<nimbrel::NodeInfo> nodes;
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

  // Without quotes the reading is the plain one; quotes are replaced rather than the input
  // skipped, so every input checks the property.
  std::string unquoted = without_block_entries(body);
  for (char& c : unquoted) c = (c == '"' || c == '\'') ? '`' : c;
  if (nimbrel::parse_proxy_list(unquoted) != plain_proxy_list(unquoted)) std::abort();

  // The body as a quoted password, and as a single-quoted name where a line may hold it.
  const bool one_line = body.find_first_of("\r\n") == std::string_view::npos;
  const auto nodes = nimbrel::parse_proxy_list(
      "proxies:\n- {type: ss, password: " + double_quoted(body, valid) +
      (one_line ? ", name: " + single_quoted(body) : std::string()) + "}\n");
  if (nodes.size() != 1 || nodes[0].uuid_or_password != body) std::abort();
  if (one_line && nodes[0].name != body) std::abort();
  return 0;
}
