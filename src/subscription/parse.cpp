#include "subscription/parse.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <utility>

#include "common/text.h"

namespace nimbrel {
namespace {

constexpr std::string_view kProxiesKey = "proxies:";

// Base64 digit values; "-" and "_" share the values of "+" and "/" so that URL-safe text decodes
// without a separate mapping pass. Everything else, "=" included, is kInvalid.
constexpr uint8_t kInvalid = 0xFF;
constexpr std::array<uint8_t, 256> kBase64Values = [] {
  std::array<uint8_t, 256> t{};
  t.fill(kInvalid);
  for (int i = 0; i < 26; ++i) {
    t['A' + i] = static_cast<uint8_t>(i);
    t['a' + i] = static_cast<uint8_t>(26 + i);
  }
  for (int i = 0; i < 10; ++i) t['0' + i] = static_cast<uint8_t>(52 + i);
  t['+'] = t['-'] = 62;
  t['/'] = t['_'] = 63;
  return t;
}();

uint8_t base64_value(char c) { return kBase64Values[static_cast<unsigned char>(c)]; }

// The value of each digit already shifted to its place in a group's 24 bits, so that a group is
// four loads and three ORs; an invalid digit sets bit 24, which no valid group reaches.
constexpr uint32_t kBadGroup = 1u << 24;
using ShiftedTable = std::array<uint32_t, 256>;
constexpr ShiftedTable shifted_table(int shift) {
  ShiftedTable t{};
  for (size_t c = 0; c < 256; ++c) {
    t[c] = kBase64Values[c] == kInvalid ? kBadGroup : uint32_t{kBase64Values[c]} << shift;
  }
  return t;
}
constexpr ShiftedTable kDigit0 = shifted_table(18), kDigit1 = shifted_table(12),
                       kDigit2 = shifted_table(6), kDigit3 = shifted_table(0);

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool contains(std::string_view text, std::string_view needle) {
  return text.find(needle) != std::string_view::npos;
}

// Whether "proxies:" occurs anywhere. Scanning for the colon first makes the common miss, a
// colon-free base64 body, a single memchr pass.
bool contains_proxies_key(std::string_view text) {
  constexpr std::string_view kName = kProxiesKey.substr(0, kProxiesKey.size() - 1);
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* at = begin;
  while (at < end) {
    const void* hit = std::memchr(at, ':', static_cast<size_t>(end - at));
    if (!hit) return false;
    const char* colon = static_cast<const char*>(hit);
    if (colon - begin >= static_cast<ptrdiff_t>(kName.size()) &&
        std::string_view(colon - kName.size(), kName.size()) == kName) {
      return true;
    }
    at = colon + 1;
  }
  return false;
}

// The values of one flow-style entry that decide its node; the rest of its keys are not needed.
struct EntryFields {
  std::string_view name, server, port, type, uuid, servername, password, cipher;

  void set(std::string_view key, std::string_view value) {
    if (key == "name") {
      name = value;
    } else if (key == "server") {
      server = value;
    } else if (key == "port") {
      port = value;
    } else if (key == "type") {
      type = value;
    } else if (key == "uuid") {
      uuid = value;
    } else if (key == "servername") {
      servername = value;
    } else if (key == "password") {
      password = value;
    } else if (key == "cipher") {
      cipher = value;
    }
  }
};

std::optional<NodeInfo> read_entry(std::string_view line) {
  while (line.starts_with("- {")) line.remove_prefix(3);
  while (line.ends_with('}')) line.remove_suffix(1);

  EntryFields fields;
  size_t start = 0;
  while (start <= line.size()) {
    size_t comma = line.find(',', start);
    if (comma == std::string_view::npos) comma = line.size();
    const std::string_view piece = trim(line.substr(start, comma - start));
    start = comma + 1;
    const size_t colon = piece.find(':');
    if (colon == std::string_view::npos) continue;
    fields.set(trim(piece.substr(0, colon)), trim(piece.substr(colon + 1)));
  }

  NodeInfo node;
  if (fields.type == "vless") {
    node.port = parse_port(fields.port, 443);
    node.uuid = fields.uuid;
    node.sni = fields.servername;
    node.proto = "vless";
  } else if (fields.type == "ss") {
    node.port = parse_port(fields.port, 10086);
    node.uuid = fields.password;
    node.proto = "ss";
    node.cipher = fields.cipher;
  } else {
    return std::nullopt;
  }
  node.name = fields.name;
  node.server = fields.server;
  node.flag = region_flag(node.server);
  return node;
}

// Splits `text` at the first `separator`: the part before it, and the part after it if there was
// one.
std::pair<std::string_view, std::optional<std::string_view>> split_once(std::string_view text,
                                                                        char separator) {
  const size_t at = text.find(separator);
  if (at == std::string_view::npos) return {text, std::nullopt};
  return {text.substr(0, at), text.substr(at + 1)};
}

// `host[:port]` split at its first ":"; an IPv6 literal in brackets is not special.
void read_host_port(std::string_view host_part, uint16_t fallback, NodeInfo& node) {
  const auto [server, port] = split_once(host_part, ':');
  node.server = server;
  node.port = port ? parse_port(*port, fallback) : fallback;
}

}  // namespace

std::vector<NodeInfo> parse_subscription(std::string_view body) {
  const std::string_view text = trim(body);
  if (contains_proxies_key(text)) return parse_proxy_list(text);

  const auto bytes = decode_base64(text);
  if (!bytes) return {};
  if (is_valid_utf8(*bytes)) return parse_share_links(*bytes);
  return parse_share_links(utf8_lossy(*bytes));
}

std::vector<NodeInfo> parse_proxy_list(std::string_view text) {
  const auto lines = split_lines(text);
  std::vector<NodeInfo> nodes;
  nodes.reserve(lines.size());
  bool inside = false;
  for (const std::string_view raw : lines) {
    const std::string_view line = trim(raw);
    if (!inside) {
      inside = line.starts_with(kProxiesKey);
      continue;
    }
    if (line.starts_with(kProxiesKey)) continue;
    if (line.starts_with("proxy-groups:") || line.starts_with("rules:")) break;
    if (!line.starts_with("- {")) continue;
    if (auto node = read_entry(line)) nodes.push_back(std::move(*node));
  }
  return nodes;
}

std::vector<NodeInfo> parse_share_links(std::string_view text) {
  const auto lines = split_lines(text);
  std::vector<NodeInfo> nodes;
  nodes.reserve(lines.size());
  for (const std::string_view raw : lines) {
    const std::string_view line = trim(raw);
    std::optional<NodeInfo> node;
    if (line.starts_with("vless://")) {
      node = parse_vless_link(line.substr(8));
    } else if (line.starts_with("ss://")) {
      node = parse_ss_link(line.substr(5));
    }
    if (node) nodes.push_back(std::move(*node));
  }
  return nodes;
}

std::optional<NodeInfo> parse_vless_link(std::string_view rest) {
  const auto [user, after_at] = split_once(rest, '@');
  if (!after_at) return std::nullopt;
  const auto [before_fragment, fragment] = split_once(*after_at, '#');
  const auto [host_part, query] = split_once(before_fragment, '?');

  NodeInfo node;
  if (query) {
    std::string_view params = *query;
    while (true) {
      const auto [piece, more] = split_once(params, '&');
      if (piece.starts_with("sni=")) {
        node.sni = percent_decode(piece.substr(4));
        break;
      }
      if (!more) break;
      params = *more;
    }
  }
  read_host_port(host_part, 443, node);
  node.name = fragment ? percent_decode(*fragment) : "节点";
  node.flag = region_flag(node.server);
  node.uuid = percent_decode(user);
  node.proto = "vless";
  return node;
}

std::optional<NodeInfo> parse_ss_link(std::string_view rest) {
  const auto [user, after_at] = split_once(rest, '@');
  if (!after_at) return std::nullopt;
  const auto [host_part, fragment] = split_once(*after_at, '#');

  NodeInfo node;
  node.name = (!fragment || fragment->empty()) ? "SS节点" : percent_decode(*fragment);
  read_host_port(host_part, 10086, node);
  node.flag = region_flag(node.server);
  if (const auto bytes = decode_base64(user)) {
    const std::string credentials = utf8_lossy(*bytes);
    const auto [method, password] = split_once(credentials, ':');
    if (password) {
      node.cipher = method;
      node.uuid = *password;
    }
  }
  node.proto = "ss";
  return node;
}

uint16_t parse_port(std::string_view text, uint16_t fallback) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return fallback;
  uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return fallback;
    value = value * 10 + static_cast<uint32_t>(c - '0');
    if (value > 65535) return fallback;
  }
  return static_cast<uint16_t>(value);
}

std::string region_flag(std::string_view server) {
  if (contains(server, "177.201")) return "\U0001F1ED\U0001F1F0";
  if (contains(server, "177.2.")) return "\U0001F1EF\U0001F1F5";
  return "\U0001F310";
}

std::string percent_decode(std::string_view text) {
  if (text.find('%') == std::string_view::npos) return utf8_lossy(text);
  // Decoding only shrinks the text, so the bytes are written into a buffer of the input's size.
  std::string bytes(text.size(), '\0');
  char* out = bytes.data();
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    if (text[i] == '%' && i + 2 < n) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        *out++ = static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    *out++ = text[i];
  }
  bytes.resize(static_cast<size_t>(out - bytes.data()));
  if (is_valid_utf8(bytes)) return bytes;
  return utf8_lossy(bytes);
}

std::optional<std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  if (text.empty()) return out;
  out.resize(text.size() / 4 * 3);
  const size_t full_groups = text.size() / 4 - 1;
  char* dst = out.data();
  for (size_t g = 0; g < full_groups; ++g) {
    const auto* src = reinterpret_cast<const unsigned char*>(text.data()) + g * 4;
    const uint32_t triple = kDigit0[src[0]] | kDigit1[src[1]] | kDigit2[src[2]] | kDigit3[src[3]];
    if (triple & kBadGroup) return std::nullopt;
    dst[0] = static_cast<char>(triple >> 16);
    dst[1] = static_cast<char>(triple >> 8);
    dst[2] = static_cast<char>(triple);
    dst += 3;
  }

  // The last group alone may carry padding: "xy==" holds one byte, "xyz=" two.
  const char* src = text.data() + full_groups * 4;
  const uint32_t a = base64_value(src[0]), b = base64_value(src[1]);
  if ((a | b) & 0xC0) return std::nullopt;
  size_t tail;
  if (src[2] == '=' && src[3] == '=') {
    if (b & 0x0F) return std::nullopt;
    dst[0] = static_cast<char>((a << 2) | (b >> 4));
    tail = 1;
  } else if (src[3] == '=') {
    const uint32_t c = base64_value(src[2]);
    if ((c & 0xC0) || (c & 0x03)) return std::nullopt;
    dst[0] = static_cast<char>((a << 2) | (b >> 4));
    dst[1] = static_cast<char>((b << 4) | (c >> 2));
    tail = 2;
  } else {
    const uint32_t c = base64_value(src[2]), d = base64_value(src[3]);
    if ((c | d) & 0xC0) return std::nullopt;
    const uint32_t triple = (a << 18) | (b << 12) | (c << 6) | d;
    dst[0] = static_cast<char>(triple >> 16);
    dst[1] = static_cast<char>(triple >> 8);
    dst[2] = static_cast<char>(triple);
    tail = 3;
  }
  out.resize(full_groups * 3 + tail);
  return out;
}

}  // namespace nimbrel
