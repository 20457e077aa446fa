#include "subscription/parse.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
#include <utility>

#include "common/text.h"
#include "subscription/proxy_entry.h"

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
// A value decoded from an escaped quoted scalar lives in `owned`; all others view the line.
struct EntryFields {
  enum Field { kName, kServer, kPort, kType, kUuid, kServername, kPassword, kCipher, kNone };
  std::array<std::string_view, kNone> values{};
  std::unique_ptr<std::array<std::string, kNone>> owned;  // made for the first escaped value

  // Compared one literal at a time so that each comparison compiles to a few integer tests.
  static inline Field field_of(std::string_view key) {
    if (key == "name") return kName;
    if (key == "server") return kServer;
    if (key == "port") return kPort;
    if (key == "type") return kType;
    if (key == "uuid") return kUuid;
    if (key == "servername") return kServername;
    if (key == "password") return kPassword;
    if (key == "cipher") return kCipher;
    return kNone;
  }
  void set(Field field, std::string_view value) {
    if (field != kNone) values[field] = value;
  }
  void set_owned(Field field, std::string value) {
    if (field == kNone) return;
    if (!owned) owned = std::make_unique<std::array<std::string, kNone>>();
    (*owned)[field] = std::move(value);
    values[field] = (*owned)[field];
  }
  std::string_view operator[](Field field) const { return values[field]; }
};

bool is_quote(char c) { return c == '"' || c == '\''; }

void append_utf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// YAML's double-quote escapes of one character after the backslash, and what they stand for.
constexpr std::pair<char, char32_t> kShortEscapes[] = {
    {'0', 0x00}, {'a', 0x07},  {'b', 0x08}, {'t', 0x09}, {'\t', 0x09},  {'n', 0x0A},
    {'v', 0x0B}, {'f', 0x0C},  {'r', 0x0D}, {'e', 0x1B}, {' ', 0x20},   {'"', 0x22},
    {'/', 0x2F}, {'\\', 0x5C}, {'N', 0x85}, {'_', 0xA0}, {'L', 0x2028}, {'P', 0x2029}};

// The YAML double-quote escape that starts `text` (the text after a backslash): how many bytes
// it spans, 0 when YAML has no such escape, and the character it stands for.
size_t read_escape(std::string_view text, char32_t* c) {
  if (text.empty()) return 0;
  for (const auto& [name, value] : kShortEscapes) {
    if (text[0] == name) {
      *c = value;
      return 1;
    }
  }
  const size_t digits = text[0] == 'x' ? 2 : text[0] == 'u' ? 4 : text[0] == 'U' ? 8 : 0;
  if (digits == 0) return 0;
  if (text.size() <= digits) return 0;
  uint32_t value = 0;
  for (size_t i = 1; i <= digits; ++i) {
    const int digit = hex_value(text[i]);
    if (digit < 0) return 0;
    value = value << 4 | static_cast<uint32_t>(digit);
  }
  if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *c = value;
  return digits + 1;
}

// A YAML quoted scalar that opens at the start of some text.
struct QuotedScalar {
  size_t size;            // from the opening to the closing quote, both included
  std::string_view body;  // between the quotes, escapes still written out
  bool escaped;           // body holds "''" or a backslash escape

  std::string decoded(char quote) const {
    std::string out;
    out.reserve(body.size());
    for (size_t i = 0; i < body.size(); ++i) {
      if (quote == '\'' && body[i] == '\'') {
        ++i;  // the second quote of the pair is the character
      } else if (quote == '"' && body[i] == '\\') {
        char32_t c = 0;
        i += read_escape(body.substr(i + 1), &c);
        append_utf8(c, out);
        continue;
      }
      out += body[i];
    }
    return out;
  }
};

// The quoted scalar opening at text[0], or nullopt when it is never closed or holds an escape
// that YAML does not know.
std::optional<QuotedScalar> scan_quoted(std::string_view text) {
  const char quote = text[0];
  bool escaped = false;
  size_t i = 1;
  if (quote == '\'') {
    while ((i = text.find('\'', i)) != std::string_view::npos) {
      if (i + 1 < text.size() && text[i + 1] == '\'') {
        escaped = true;
        i += 2;
        continue;
      }
      return QuotedScalar{i + 1, text.substr(1, i - 1), escaped};
    }
    return std::nullopt;
  }
  // Most values hold no backslash: one search for the closing quote and one for a backslash
  // before it settle them.
  while (true) {
    const size_t close = text.find('"', i);
    if (close == std::string_view::npos) return std::nullopt;
    const size_t backslash = text.substr(0, close).find('\\', i);
    if (backslash == std::string_view::npos) {
      return QuotedScalar{close + 1, text.substr(1, close - 1), escaped};
    }
    char32_t ignored;
    const size_t length = read_escape(text.substr(backslash + 1), &ignored);
    if (length == 0) return std::nullopt;
    escaped = true;
    i = backslash + 1 + length;
  }
}

// The text of a key or value from `from` up to the next ","; the last one, which runs to the end
// of the entry, without the entry's closing braces.
struct Piece {
  std::string_view text;
  size_t next;  // where the following piece starts; past the end after the last one
};
inline Piece piece_at(std::string_view entry, size_t from) {
  const size_t comma = entry.find(',', from);
  if (comma != std::string_view::npos) return {entry.substr(from, comma - from), comma + 1};
  std::string_view rest = entry.substr(from);
  while (rest.ends_with('}')) rest.remove_suffix(1);
  return {rest, entry.size() + 1};
}

bool opens_quote(std::string_view scalar) { return !scalar.empty() && is_quote(scalar.front()); }

// The quoted scalar that `scalar` (a view into `entry`, starting with a quote) opens, if it is
// well formed, and the position in `entry` just after its closing quote.
std::optional<std::pair<QuotedScalar, size_t>> complete_quoted(std::string_view entry,
                                                               std::string_view scalar) {
  const auto open = static_cast<size_t>(scalar.data() - entry.data());
  const auto quoted = scan_quoted(entry.substr(open));
  if (!quoted) return std::nullopt;
  return std::pair{*quoted, open + quoted->size};
}

// Reads the pair whose piece starts at `from` into `fields`; returns where the next one starts.
// Quoted scalars may hold "," ":" and "}"; everything else is split and taken verbatim.
size_t read_pair(std::string_view entry, size_t from, EntryFields& fields) {
  const Piece piece = piece_at(entry, from);
  const std::string_view lead = trim(piece.text);
  EntryFields::Field field;
  Piece value;
  const auto key = opens_quote(lead) ? complete_quoted(entry, lead) : std::nullopt;
  const std::string_view after_key = key ? trim(entry.substr(key->second)) : std::string_view();
  if (after_key.starts_with(':')) {
    const QuotedScalar& scalar = key->first;
    field = EntryFields::field_of(scalar.escaped ? scalar.decoded(lead.front()) : scalar.body);
    value = piece_at(entry, static_cast<size_t>(after_key.data() - entry.data()) + 1);
  } else {
    const size_t colon = lead.find(':');
    if (colon == std::string_view::npos) return piece.next;
    field = EntryFields::field_of(trim(lead.substr(0, colon)));
    value = {lead.substr(colon + 1), piece.next};
  }

  const std::string_view text = trim(value.text);
  if (const auto quoted = opens_quote(text) ? complete_quoted(entry, text) : std::nullopt) {
    const Piece tail = piece_at(entry, quoted->second);
    if (trim(tail.text).empty()) {
      const QuotedScalar& scalar = quoted->first;
      if (scalar.escaped) {
        fields.set_owned(field, scalar.decoded(text.front()));
      } else {
        fields.set(field, scalar.body);
      }
      return tail.next;
    }
  }
  fields.set(field, text);
  return value.next;
}

// An IPv6 literal written in brackets, as links and some lists write it: the address without
// them. Everything else is the server as written.
std::string_view unbracket(std::string_view server) {
  if (server.size() > 2 && server.front() == '[' && server.back() == ']') {
    return server.substr(1, server.size() - 2);
  }
  return server;
}

std::optional<NodeInfo> read_entry(std::string_view line) {
  while (line.starts_with("- {")) line.remove_prefix(3);

  EntryFields fields;
  size_t start = 0;
  while (start <= line.size()) start = read_pair(line, start, fields);

  using F = EntryFields;
  return node_from_entry(ProxyEntry{fields[F::kName], fields[F::kServer], fields[F::kPort],
                                    fields[F::kType], fields[F::kUuid], fields[F::kServername],
                                    fields[F::kPassword], fields[F::kCipher]});
}

// Splits `text` at the first `separator`: the part before it, and the part after it if there was
// one.
std::pair<std::string_view, std::optional<std::string_view>> split_once(std::string_view text,
                                                                        char separator) {
  const size_t at = text.find(separator);
  if (at == std::string_view::npos) return {text, std::nullopt};
  return {text.substr(0, at), text.substr(at + 1)};
}

// `host[:port]` or `[v6]:port`, ending at the first "/" or "?" (what follows the port, such as
// plug-in options, is never part of it). A host without brackets ends at its first ":". False
// for a link that names no server (cut short, or a bracket never closed): no node can reach it.
bool read_host_port(std::string_view host_part, uint16_t fallback, NodeInfo& node) {
  host_part = host_part.substr(0, host_part.find_first_of("/?"));
  std::optional<std::string_view> port;
  if (host_part.starts_with('[')) {
    const size_t close = host_part.find(']');
    if (close == std::string_view::npos) return false;
    node.server = host_part.substr(1, close - 1);
    const std::string_view after = host_part.substr(close + 1);
    if (after.starts_with(':')) port = after.substr(1);
  } else {
    const auto [server, after] = split_once(host_part, ':');
    node.server = server;
    port = after;
  }
  node.port = port ? parse_port(*port, fallback) : fallback;
  return !node.server.empty();
}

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

// "method:password" (the password may hold further ":") into the node; false when the text is
// no such pair, so that a link never yields a node the core would reject or mis-key.
bool read_credentials(std::string_view text, NodeInfo& node) {
  const auto [method, password] = split_once(text, ':');
  if (!password || !is_method_name(method) || !is_valid_utf8(text)) return false;
  node.cipher = method;
  node.uuid_or_password = *password;
  return true;
}

// The user part of a SIP002 link: "method:password" in base64 (either alphabet, padded or not),
// or percent-encoded plain text (how 2022 methods are written).
bool read_ss_user(std::string_view user, NodeInfo& node) {
  if (const auto decoded = decode_base64_unpadded(user)) {
    if (read_credentials(*decoded, node)) return true;
  }
  const std::string plain = percent_decode(user);
  if (plain != user) {
    if (const auto decoded = decode_base64_unpadded(plain)) {
      if (read_credentials(*decoded, node)) return true;
    }
  }
  return read_credentials(plain, node);
}

// The `plugin` parameter after the host ("/?plugin=obfs-local%3Bobfs%3Dhttp..."): the core runs
// obfs-local (also written simple-obfs) and v2ray-plugin itself; a link that needs any other
// plug-in yields no node, since the core could not reach that server.
bool read_plugin(std::string_view host_part, NodeInfo& node) {
  const size_t query_at = host_part.find('?');
  if (query_at == std::string_view::npos) return true;
  std::string_view params = host_part.substr(query_at + 1);
  while (true) {
    const auto [piece, more] = split_once(params, '&');
    if (piece.starts_with("plugin=")) {
      const std::string value = percent_decode(piece.substr(7));
      const auto [name, options] = split_once(value, ';');
      if (name.empty()) return true;
      node.plugin = name == "simple-obfs" ? "obfs-local" : std::string(name);
      node.plugin_opts = options ? std::string(*options) : std::string();
      return is_core_plugin(node.plugin);
    }
    if (!more) return true;
    params = *more;
  }
}

// The lines of split_lines one at a time: a body of millions of short lines is never held as a
// list. False when `rest` is used up.
bool next_line(std::string_view& rest, std::string_view& line) {
  if (rest.empty()) return false;
  const size_t end = rest.find('\n');
  line = rest.substr(0, end);
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
  return true;
}

// Spaces and tabs before a line's text: YAML's indentation.
size_t indentation(std::string_view raw) {
  return raw.find_first_not_of(" \t") == std::string_view::npos ? raw.size()
                                                                : raw.find_first_not_of(" \t");
}

// A block-style entry starts "- " followed by anything but a flow mapping.
bool starts_block_entry(std::string_view line) {
  return line == "-" || (line.starts_with("- ") && !line.starts_with("- {"));
}

// The entry that starts at `first` (a raw line) with the lines below it that are indented
// further (blank and comment lines included); `rest` moves past them.
std::string take_block_entry(std::string_view first, std::string_view& rest) {
  const size_t indent = indentation(first);
  std::string entry(first);
  entry += '\n';
  for (std::string_view peek = rest, raw; next_line(peek, raw);) {
    const std::string_view line = trim(raw);
    if (!line.empty() && !line.starts_with('#') && indentation(raw) <= indent) break;
    entry.append(raw);
    entry += '\n';
    rest = peek;
  }
  return entry;
}

}  // namespace

std::optional<NodeInfo> node_from_entry(const ProxyEntry& entry) {
  // Built in place: a list of many thousand entries should not pay a move per node here.
  std::optional<NodeInfo> node(std::in_place);
  if (entry.type == "vless") {
    node->port = parse_port(entry.port, kVlessDefaultPort);
    node->uuid_or_password = entry.uuid;
    node->sni = entry.servername;
    node->proto = "vless";
  } else if (entry.type == "ss") {
    node->port = parse_port(entry.port, kShadowsocksDefaultPort);
    node->uuid_or_password = entry.password;
    node->proto = "ss";
    node->cipher = entry.cipher;
  } else {
    node.reset();
    return node;  // the one variable returned on every path, so that it is the result itself
  }
  node->name = entry.name;
  node->server = unbracket(entry.server);
  node->flag = region_flag(node->server);
  return node;
}

std::vector<NodeInfo> parse_subscription(std::string_view body, size_t limit) {
  const std::string_view text = trim(body);
  if (contains_proxies_key(text)) return parse_proxy_list(text, limit);

  const auto bytes = decode_base64(text);
  // Many publishers serve the links themselves, one per line, with a few "#..." header lines.
  if (!bytes) return parse_share_links(text, limit);
  if (is_valid_utf8(*bytes)) return parse_share_links(*bytes, limit);
  return parse_share_links(utf8_lossy(*bytes), limit);
}

std::vector<NodeInfo> parse_proxy_list(std::string_view text, size_t limit) {
  std::vector<NodeInfo> nodes;
  bool inside = false;
  for (std::string_view rest = text, raw; nodes.size() < limit && next_line(rest, raw);) {
    const std::string_view line = trim(raw);
    if (!inside) {
      inside = line.starts_with(kProxiesKey);
      continue;
    }
    if (line.starts_with(kProxiesKey)) continue;
    if (line.starts_with("proxy-groups:") || line.starts_with("rules:")) break;
    if (line.starts_with("- {")) {
      if (auto node = read_entry(line)) nodes.push_back(std::move(*node));
    } else if (starts_block_entry(line)) {
      if (auto node = read_block_entry(take_block_entry(raw, rest))) {
        nodes.push_back(std::move(*node));
      }
    }
  }
  return nodes;
}

std::vector<NodeInfo> parse_share_links(std::string_view text, size_t limit) {
  std::vector<NodeInfo> nodes;
  for (std::string_view rest = text, raw; nodes.size() < limit && next_line(rest, raw);) {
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
  if (!read_host_port(host_part, kVlessDefaultPort, node)) return std::nullopt;
  node.name = fragment ? percent_decode(*fragment) : "节点";
  node.flag = region_flag(node.server);
  node.uuid_or_password = percent_decode(user);
  node.proto = "vless";
  return node;
}

std::optional<NodeInfo> parse_ss_link(std::string_view rest) {
  const auto [link, fragment] = split_once(rest, '#');
  NodeInfo node;
  std::string legacy;  // the decoded body of a link written whole in base64
  std::string_view user, host_part, query_part;
  if (const auto [before_at, after_at] = split_once(link, '@'); after_at) {
    user = before_at;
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
    if (!read_credentials(std::string_view(legacy).substr(0, at), node)) return std::nullopt;
  }
  if (legacy.empty() && !read_ss_user(user, node)) return std::nullopt;
  if (!read_plugin(query_part, node)) return std::nullopt;
  if (!read_host_port(host_part, kShadowsocksDefaultPort, node)) return std::nullopt;
  node.name = (!fragment || fragment->empty()) ? "SS节点" : percent_decode(*fragment);
  node.flag = region_flag(node.server);
  node.proto = "ss";
  return node;
}

uint16_t parse_port(std::string_view text, uint16_t fallback) {
  return read_port(text).value_or(fallback);
}

// The service's own servers are told apart by address: "177.201" ones stand in Hong Kong,
// "177.2." ones in Japan. Every other server shows the globe.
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

std::optional<std::string> decode_base64_unpadded(std::string_view text) {
  if (text.ends_with("==")) {
    text.remove_suffix(2);
  } else if (text.ends_with('=')) {
    text.remove_suffix(1);
  }
  if (text.ends_with('=')) return std::nullopt;
  switch (text.size() % 4) {
    case 0:
      return decode_base64(text);
    case 1:
      return std::nullopt;
    case 2:
      return decode_base64(std::string(text) + "==");
    default:
      return decode_base64(std::string(text) + "=");
  }
}

}  // namespace nimbrel
