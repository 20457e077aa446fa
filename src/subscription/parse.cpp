#include "subscription/parse.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
#include <utility>

#include "common/text.h"
#include "subscription/kinds/kinds.h"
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
  // One pass: each byte is looked at once, however many escapes the scalar holds.
  while (true) {
    const size_t at = text.find_first_of("\"\\", i);
    if (at == std::string_view::npos) return std::nullopt;
    if (text[at] == '"') return QuotedScalar{at + 1, text.substr(1, at - 1), escaped};
    char32_t ignored;
    const size_t length = read_escape(text.substr(at + 1), &ignored);
    if (length == 0) return std::nullopt;
    escaped = true;
    i = at + 1 + length;
  }
}

// The text of a key or value from `from` up to the next ","; at an entry's top level the last
// one, which runs to the end of the line, without the entry's closing braces.
struct Piece {
  std::string_view text;
  size_t next;  // where the following piece starts; past the end after the last one
};
inline Piece piece_at(std::string_view region, size_t from, bool top) {
  const size_t comma = region.find(',', from);
  if (comma != std::string_view::npos) return {region.substr(from, comma - from), comma + 1};
  std::string_view rest = region.substr(from);
  while (top && rest.ends_with('}')) rest.remove_suffix(1);
  return {rest, region.size() + 1};
}

bool opens_quote(std::string_view scalar) { return !scalar.empty() && is_quote(scalar.front()); }

// The quoted scalar that `scalar` (a view into `region`, starting with a quote) opens, if it is
// well formed, and the position in `region` just after its closing quote.
std::optional<std::pair<QuotedScalar, size_t>> complete_quoted(std::string_view region,
                                                               std::string_view scalar) {
  const auto open = static_cast<size_t>(scalar.data() - region.data());
  const auto quoted = scan_quoted(region.substr(open));
  if (!quoted) return std::nullopt;
  return std::pair{*quoted, open + quoted->size};
}

// Nested flow collections deeper than this are no proxy entry's.
constexpr int kMaxNesting = 8;

// The position of the "}" or "]" that closes the collection opening at text[open], skipping
// quoted scalars; nullopt when it is not closed well within kMaxNesting levels.
std::optional<size_t> matching_close(std::string_view text, size_t open) {
  std::array<char, kMaxNesting> closers{};
  int depth = 0;
  char before = '{';  // the last non-blank byte: a quote opens a scalar only where one starts
  for (size_t i = open; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '{' || c == '[') {
      if (depth == kMaxNesting) return std::nullopt;
      closers[static_cast<size_t>(depth++)] = c == '{' ? '}' : ']';
    } else if (c == '}' || c == ']') {
      if (closers[static_cast<size_t>(depth - 1)] != c) return std::nullopt;
      if (--depth == 0) return i;
    } else if (is_quote(c) && (before == '{' || before == '[' || before == ',' || before == ':')) {
      const auto quoted = scan_quoted(text.substr(i));
      if (!quoted) return std::nullopt;
      i += quoted->size - 1;
    }
    if (c != ' ' && c != '\t') before = c;
  }
  return std::nullopt;
}

// Reads one flow entry into a ProxyEntry. Keys and values that are one complete quoted scalar are
// decoded; others are trimmed and verbatim. A value that is a flow map or list is read as YAML
// reads it, its keys as dotted paths; once a collection on the line fails to close, the rest of
// the line is read the plain way, so that no byte is scanned for a closing bracket twice.
class FlowEntryReader {
 public:
  explicit FlowEntryReader(ProxyEntry& entry) : entry_(entry) {}

  void read_map(std::string_view region, bool top, std::string_view prefix, int depth) {
    size_t start = 0;
    while (start <= region.size()) start = read_pair(region, start, top, prefix, depth);
  }

 private:
  std::optional<size_t> field(std::string_view prefix, std::string_view key) {
    // A dotted path names a nested key; a key that holds a "." itself is another key.
    if (key.find('.') != std::string_view::npos) return std::nullopt;
    if (prefix.empty()) return find_entry_key(key);
    path_.assign(prefix);
    path_ += '.';
    path_ += key;
    return find_entry_key(path_);
  }

  void put(std::optional<size_t> field, std::string_view value) {
    if (field) entry_.set(*field, value);
  }
  void put_owned(std::optional<size_t> field, std::string value) {
    if (field) entry_.set_owned(*field, std::move(value));
  }

  // A flow list's elements, decoded as values are, joined with ",".
  std::string list_text(std::string_view inner) {
    std::string out;
    size_t start = 0;
    while (start <= inner.size()) {
      Piece piece = piece_at(inner, start, false);
      std::string_view text = trim(piece.text);
      std::string element(text);
      if (const auto quoted = opens_quote(text) ? complete_quoted(inner, text) : std::nullopt) {
        const Piece tail = piece_at(inner, quoted->second, false);
        if (trim(tail.text).empty()) {
          const QuotedScalar& scalar = quoted->first;
          element = scalar.escaped ? scalar.decoded(text.front()) : std::string(scalar.body);
          piece.next = tail.next;
        }
      }
      if (!element.empty()) {
        if (!out.empty()) out += ',';
        out += element;
      }
      start = piece.next;
    }
    return out;
  }

  // A value that opens a flow map or list at text[0]: read it, and answer where the next pair
  // starts; nullopt when it is not one well-formed collection.
  std::optional<size_t> read_collection(std::string_view region, std::string_view text, bool top,
                                        std::string_view prefix, std::string_view key, int depth) {
    if (!nesting_ || depth >= kMaxNesting) return std::nullopt;
    const auto open = static_cast<size_t>(text.data() - region.data());
    const auto close = matching_close(region, open);
    if (!close) {
      nesting_ = false;
      return std::nullopt;
    }
    const Piece tail = piece_at(region, *close + 1, top);
    if (!trim(tail.text).empty()) return std::nullopt;
    std::string path(prefix);
    if (!path.empty()) path += '.';
    path += key;
    const std::string_view inner = region.substr(open + 1, *close - open - 1);
    if (text.front() == '{') {
      read_map(inner, false, path, depth + 1);
    } else {
      put_owned(key.find('.') == std::string_view::npos ? find_entry_key(path) : std::nullopt,
                list_text(inner));
    }
    return tail.next;
  }

  // Reads the pair whose piece starts at `from`; returns where the next one starts.
  size_t read_pair(std::string_view region, size_t from, bool top, std::string_view prefix,
                   int depth) {
    const Piece piece = piece_at(region, from, top);
    const std::string_view lead = trim(piece.text);
    std::string decoded_key;
    std::string_view key;
    Piece value;
    const auto quoted_key = opens_quote(lead) ? complete_quoted(region, lead) : std::nullopt;
    const std::string_view after_key =
        quoted_key ? trim(region.substr(quoted_key->second)) : std::string_view();
    if (after_key.starts_with(':')) {
      const QuotedScalar& scalar = quoted_key->first;
      if (scalar.escaped) decoded_key = scalar.decoded(lead.front());
      key = scalar.escaped ? std::string_view(decoded_key) : scalar.body;
      value = piece_at(region, static_cast<size_t>(after_key.data() - region.data()) + 1, top);
    } else {
      const size_t colon = lead.find(':');
      if (colon == std::string_view::npos) return piece.next;
      key = trim(lead.substr(0, colon));
      value = {lead.substr(colon + 1), piece.next};
    }

    const std::string_view text = trim(value.text);
    if (!text.empty() && (text.front() == '{' || text.front() == '[')) {
      if (const auto next = read_collection(region, text, top, prefix, key, depth)) return *next;
    }
    const auto at = field(prefix, key);
    if (const auto quoted = opens_quote(text) ? complete_quoted(region, text) : std::nullopt) {
      const Piece tail = piece_at(region, quoted->second, top);
      if (trim(tail.text).empty()) {
        const QuotedScalar& scalar = quoted->first;
        if (scalar.escaped) {
          put_owned(at, scalar.decoded(text.front()));
        } else {
          put(at, scalar.body);
        }
        return tail.next;
      }
    }
    put(at, text);
    return value.next;
  }

  ProxyEntry& entry_;
  bool nesting_ = true;
  std::string path_;
};

std::optional<NodeInfo> read_entry(std::string_view line) {
  while (line.starts_with("- {")) line.remove_prefix(3);
  ProxyEntry entry;
  FlowEntryReader(entry).read_map(line, true, {}, 0);
  return node_from_entry(entry);
}

// Port 0 is no port a node can be reached on; lists use it for notice lines dressed as nodes.
std::optional<NodeInfo> checked(std::optional<NodeInfo> node) {
  if (node && node->port == 0 && node->unsupported.empty()) {
    node->unsupported = "不支持：端口 0";
  }
  return node;
}

// The scheme of `line` among those of `Kind`, if it starts with one.
template <typename Kind>
std::optional<std::string_view> scheme_of(std::string_view line) {
  for (const std::string_view scheme : KindFormat<Kind>::kSchemes) {
    if (line.starts_with(scheme)) return scheme;
  }
  return std::nullopt;
}

// The node of a share link, by the first kind whose scheme it starts with.
template <size_t I = 0>
std::optional<NodeInfo> read_link(std::string_view line) {
  if constexpr (I == std::variant_size_v<NodeKind>) {
    return std::nullopt;
  } else {
    using Kind = std::variant_alternative_t<I, NodeKind>;
    if (const auto scheme = scheme_of<Kind>(line)) {
      return checked(KindFormat<Kind>::read_link(*scheme, line.substr(scheme->size())));
    }
    return read_link<I + 1>(line);
  }
}

template <size_t I = 0>
std::optional<NodeInfo> read_typed_entry(std::string_view type, const ProxyEntry& entry) {
  if constexpr (I == std::variant_size_v<NodeKind>) {
    return std::nullopt;
  } else {
    using Kind = std::variant_alternative_t<I, NodeKind>;
    for (const std::string_view name : KindFormat<Kind>::kEntryTypes) {
      if (type == name) return checked(KindFormat<Kind>::read_entry(entry));
    }
    return read_typed_entry<I + 1>(type, entry);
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

namespace {

// kEntryKeys by length, so that a key is compared with the few of its own length only.
constexpr size_t kLongestKey = 32;
constexpr size_t kSameLength = 8;
using KeysByLength = std::array<std::array<uint8_t, kSameLength>, kLongestKey + 1>;
constexpr uint8_t kNoKey = 0xFF;
constexpr KeysByLength kKeysByLength = [] {
  KeysByLength table{};
  for (auto& row : table) row.fill(kNoKey);
  for (size_t i = 0; i < kEntryKeys.size(); ++i) {
    auto& row = table[kEntryKeys[i].size()];
    size_t slot = 0;
    while (row[slot] != kNoKey) ++slot;
    row[slot] = static_cast<uint8_t>(i);
  }
  return table;
}();

}  // namespace

std::optional<size_t> find_entry_key(std::string_view key) {
  if (key.size() > kLongestKey) return std::nullopt;
  for (const uint8_t i : kKeysByLength[key.size()]) {
    if (i == kNoKey) break;
    if (kEntryKeys[i] == key) return i;
  }
  return std::nullopt;
}

std::optional<NodeInfo> node_from_entry(const ProxyEntry& entry) {
  return read_typed_entry(entry[entry_key("type")], entry);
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

// Room for as many nodes as `text` has lines, up to `limit`: a list of thousands of nodes is then
// never moved as it grows.
std::vector<NodeInfo> room_for_lines(std::string_view text, size_t limit) {
  std::vector<NodeInfo> nodes;
  const auto lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  nodes.reserve(std::min(lines, limit));
  return nodes;
}

std::vector<NodeInfo> parse_proxy_list(std::string_view text, size_t limit) {
  std::vector<NodeInfo> nodes = room_for_lines(text, limit);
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
  std::vector<NodeInfo> nodes = room_for_lines(text, limit);
  for (std::string_view rest = text, raw; nodes.size() < limit && next_line(rest, raw);) {
    if (auto node = read_link(trim(raw))) nodes.push_back(std::move(*node));
  }
  return nodes;
}

std::optional<NodeInfo> parse_vless_link(std::string_view rest) {
  return KindFormat<VlessNode>::read_link("vless://", rest);
}

std::optional<NodeInfo> parse_ss_link(std::string_view rest) {
  return KindFormat<ShadowsocksNode>::read_link("ss://", rest);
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
