#include "common/text.h"

#include <cstdint>
#include <cstring>

namespace nimbrel {
namespace {

using Byte = unsigned char;

bool is_ascii_white_space(Byte b) { return (b >= 0x09 && b <= 0x0D) || b == 0x20; }

// Length of the UTF-8 encoded White_Space character starting at p (with `left` bytes available),
// or 0. Only the exact encodings count, so a truncated or overlong form is never removed.
size_t white_space_at(const Byte* p, size_t left) {
  if (is_ascii_white_space(p[0])) return 1;
  if (left >= 2 && p[0] == 0xC2 && (p[1] == 0x85 || p[1] == 0xA0)) return 2;
  if (left < 3) return 0;
  if (p[0] == 0xE1) return (p[1] == 0x9A && p[2] == 0x80) ? 3 : 0;
  if (p[0] == 0xE2) {
    if (p[1] == 0x80) {
      // U+2000..U+200A, U+2028, U+2029, U+202F
      const bool hit =
          (p[2] >= 0x80 && p[2] <= 0x8A) || p[2] == 0xA8 || p[2] == 0xA9 || p[2] == 0xAF;
      return hit ? 3 : 0;
    }
    return (p[1] == 0x81 && p[2] == 0x9F) ? 3 : 0;  // U+205F
  }
  if (p[0] == 0xE3) return (p[1] == 0x80 && p[2] == 0x80) ? 3 : 0;
  return 0;
}

// Length of the White_Space character that ends the n bytes at p, or 0. A lead byte always starts
// a new sequence when decoding, so matching the encoding from the end agrees with decoding from
// the start.
size_t white_space_before(const Byte* p, size_t n) {
  if (n >= 1 && is_ascii_white_space(p[n - 1])) return 1;
  if (n >= 2 && white_space_at(p + n - 2, 2) == 2) return 2;
  if (n >= 3 && white_space_at(p + n - 3, 3) == 3) return 3;
  return 0;
}

bool all_ascii8(const Byte* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return (word & 0x8080808080808080ULL) == 0;
}

bool all_ascii32(const Byte* p) {
  uint64_t words[4];
  std::memcpy(words, p, sizeof words);
  return ((words[0] | words[1] | words[2] | words[3]) & 0x8080808080808080ULL) == 0;
}

// Length of the longest well-formed prefix of the n bytes at p.
size_t valid_prefix(const Byte* p, size_t n) {
  size_t i = 0;
  while (i < n) {
    // Subscription text is mostly ASCII; skip it a word at a time.
    if (i + 32 <= n && all_ascii32(p + i)) {
      i += 32;
      continue;
    }
    if (i + 8 <= n && all_ascii8(p + i)) {
      i += 8;
      continue;
    }
    const auto sequence = decode_utf8({reinterpret_cast<const char*>(p + i), n - i});
    if (!sequence.code_point) return i;
    i += sequence.length;
  }
  return n;
}

}  // namespace

Utf8Sequence decode_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const Byte*>(bytes.data());
  const Byte lead = p[0];
  if (lead < 0x80) return {lead, 1};
  // How many continuation bytes follow and the allowed range of the first (Unicode table 3-7),
  // which excludes overlong forms, surrogates and values past U+10FFFF in one check.
  size_t need;
  char32_t code_point;
  Byte lo = 0x80, hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1, code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2, code_point = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3, code_point = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return {std::nullopt, 1};
  }
  size_t k = 1;
  while (k <= need && k < bytes.size() && p[k] >= lo && p[k] <= hi) {
    code_point = (code_point << 6) | (p[k] & 0x3F);
    ++k;
    lo = 0x80, hi = 0xBF;
  }
  if (k == need + 1) return {code_point, k};
  return {std::nullopt, k};
}

void append_utf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim(std::string_view text) {
  // Most texts start and end with a printable ASCII byte, which no white space begins or ends
  // with.
  const auto printable = [](char c) { return c > ' ' && c < 0x7F; };
  if (text.empty() || (printable(text.front()) && printable(text.back()))) return text;
  const auto* p = reinterpret_cast<const Byte*>(text.data());
  size_t begin = 0, end = text.size();
  while (begin < end) {
    const size_t len = white_space_at(p + begin, end - begin);
    if (len == 0) break;
    begin += len;
  }
  while (end > begin) {
    const size_t len = white_space_before(p + begin, end - begin);
    if (len == 0) break;
    end -= len;
  }
  return text.substr(begin, end - begin);
}

bool is_valid_utf8(std::string_view bytes) {
  return valid_prefix(reinterpret_cast<const Byte*>(bytes.data()), bytes.size()) == bytes.size();
}

std::string utf8_lossy(std::string_view bytes) {
  const auto* p = reinterpret_cast<const Byte*>(bytes.data());
  const size_t n = bytes.size();
  std::string out;
  out.reserve(n);
  size_t i = 0;
  while (i < n) {
    const size_t good = valid_prefix(p + i, n - i);
    out.append(bytes.data() + i, good);
    i += good;
    if (i == n) break;
    out.append("\xEF\xBF\xBD");
    i += decode_utf8(bytes.substr(i)).length;
  }
  return out;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    const void* hit = std::memchr(text.data() + start, '\n', text.size() - start);
    const size_t end =
        hit ? static_cast<size_t>(static_cast<const char*>(hit) - text.data()) : text.size();
    size_t line_end = end;
    if (hit && line_end > start && text[line_end - 1] == '\r') --line_end;
    lines.push_back(text.substr(start, line_end - start));
    start = end + 1;
  }
  return lines;
}

std::optional<uint16_t> read_port(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  return static_cast<uint16_t>(value);
}

}  // namespace nimbrel
