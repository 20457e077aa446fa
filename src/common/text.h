#pragma once
// Byte-level text helpers shared by the parsers and the commands. Texts are UTF-8; every function
// accepts arbitrary bytes without failing.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel {

/// True for the code points of Unicode's White_Space property: U+0009..U+000D, U+0020, U+0085,
/// U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_white_space(char32_t c);

/// `text` without the White_Space characters (UTF-8 encoded, see is_white_space) at either end.
/// Bytes that are not well-formed UTF-8 are never removed.
std::string_view trim(std::string_view text);

/// True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or values above
/// U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

/// What the start of a UTF-8 text holds: a well-formed sequence (its code point and length), or
/// an ill-formed one (no code point; the length of the maximal subpart that one U+FFFD replaces,
/// at least 1).
struct Utf8Sequence {
  std::optional<char32_t> code_point;
  size_t length;
};

/// The first sequence of `bytes`, which must not be empty. Overlong forms, surrogates and values
/// above U+10FFFF are ill-formed.
Utf8Sequence decode_utf8(std::string_view bytes);

/// Appends `c`, a Unicode scalar value (at most U+10FFFF, no surrogate), to `out` as UTF-8.
void append_utf8(char32_t c, std::string& out);

/// `bytes` read as UTF-8 with every ill-formed sequence replaced by U+FFFD, one replacement per
/// maximal subpart (the rule of the WHATWG Encoding Standard and Rust's from_utf8_lossy).
std::string utf8_lossy(std::string_view bytes);

/// The lines of `text`: split at each "\n"; a "\r" directly before the "\n" belongs to the
/// break; text after the last "\n" is the last line; a final "\n" adds no empty line, so an
/// empty text has no lines. Lines are not trimmed.
std::vector<std::string_view> split_lines(std::string_view text);

/// A TCP port written as text: one optional "+", then one or more decimal digits (leading zeros
/// allowed) whose value is at most 65535. Nothing for any other text, blanks included.
std::optional<uint16_t> read_port(std::string_view text);

}  // namespace nimbrel
