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

// Length of the well-formed sequence at p[0] (`left` bytes available, at least 1), or 0 with
// *bad set to the length of the maximal subpart that one U+FFFD replaces.
size_t sequence_at(const Byte* p, size_t left, size_t* bad) {
  const Byte b0 = p[0];
  if (b0 < 0x80) return 1;
  size_t need;
  Byte lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 == 0xE0) {
    need = 2, lo = 0xA0;  // shorter forms are overlong
  } else if (b0 == 0xED) {
    need = 2, hi = 0x9F;  // D800..DFFF are surrogates
  } else if (b0 >= 0xE1 && b0 <= 0xEF) {
    need = 2;
  } else if (b0 == 0xF0) {
    need = 3, lo = 0x90;
  } else if (b0 >= 0xF1 && b0 <= 0xF3) {
    need = 3;
  } else if (b0 == 0xF4) {
    need = 3, hi = 0x8F;  // above U+10FFFF otherwise
  } else {
    *bad = 1;
    return 0;
  }
  size_t k = 1;
  while (k <= need && k < left && p[k] >= lo && p[k] <= hi) {
    ++k;
    lo = 0x80, hi = 0xBF;
  }
  if (k == need + 1) return k;
  *bad = k;
  return 0;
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
    size_t bad = 0;
    const size_t len = sequence_at(p + i, n - i, &bad);
    if (len == 0) return i;
    i += len;
  }
  return n;
}

}  // namespace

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
    size_t bad = 1;
    sequence_at(p + i, n - i, &bad);
    out.append("\xEF\xBF\xBD");
    i += bad;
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
