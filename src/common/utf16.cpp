/*
 * Converts between UTF-8 and UTF-16 in one pass each way, and ill-formed input becomes U+FFFD
 * instead of an error. Decoding and encoding of UTF-8 are left to text.h; the surrogate arithmetic
 * is done here.
 */
#include "common/utf16.h"

#include <cstdint>

#include "common/text.h"

namespace nimbrel {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Above U+FFFF a pair is written: U+1F600 less 0x10000 is 0xF600, whose top bits 0x3D give 0xD83D
// and low ten bits 0x200 give 0xDE00.
void append_utf16(std::u16string& out, uint32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

}  // namespace

std::u16string utf8_to_utf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  size_t i = 0;
  const size_t n = utf8.size();
  auto byte = [&](size_t k) { return static_cast<uint8_t>(utf8[k]); };
  while (i < n) {
    const uint8_t lead = byte(i);
    if (lead < 0x80) {
      out.push_back(lead);
      ++i;
      continue;
    }
    const auto sequence = decode_utf8(utf8.substr(i));
    if (sequence.code_point) {
      append_utf16(out, *sequence.code_point);
    } else {
      out.push_back(kReplacement);  // one replacement for the whole broken prefix
    }
    // At least 1 even for ill-formed input, so the loop always advances.
    i += sequence.length;
  }
  return out;
}

std::string utf16_to_utf8(std::u16string_view utf16) {
  std::string out;
  // Enough for any input: one unit gives at most three bytes, a surrogate pair four.
  out.reserve(utf16.size() * 3);
  for (size_t i = 0; i < utf16.size(); ++i) {
    const uint32_t unit = utf16[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] <= 0xDFFF) {
      append_utf8(0x10000 + ((unit - 0xD800) << 10) + (utf16[i + 1] - 0xDC00), out);
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      append_utf8(kReplacement, out);
    } else {
      append_utf8(unit, out);
    }
  }
  return out;
}

}  // namespace nimbrel
