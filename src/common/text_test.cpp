#include "common/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel {
namespace {

using Lines = std::vector<std::string_view>;

TEST(Text, IsWhiteSpaceMatchesTheUnicodeProperty) {
  for (char32_t c : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2005, 0x200A,
                     0x2028, 0x2029, 0x202F, 0x205F, 0x3000}) {
    EXPECT_TRUE(is_white_space(c)) << std::hex << static_cast<uint32_t>(c);
  }
  // Neighbours, and characters that look blank but are not White_Space.
  for (char32_t c : {0x08, 0x0E, 0x1F, 0x21, 0x84, 0x86, 0x9F, 0xA1, 0x180E, 0x1FFF, 0x200B, 0x200D,
                     0x2027, 0x202A, 0x2060, 0x2FFF, 0x3001, 0xFEFF}) {
    EXPECT_FALSE(is_white_space(c)) << std::hex << static_cast<uint32_t>(c);
  }
}

TEST(Text, TrimRemovesEveryWhiteSpaceCharacterAtBothEnds) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"  a b  ", "a b"},
      {"\xC2\x85\xC2\xA0x\xC2\xA0\xC2\x85", "x"},                  // U+0085, U+00A0
      {"\xE1\x9A\x80x\xE1\x9A\x80", "x"},                          // U+1680
      {"\xE2\x80\x80\xE2\x80\x8Ax\xE2\x80\xA8\xE2\x80\xA9", "x"},  // U+2000, 200A, 2028, 2029
      {"\xE2\x80\xAF\xE2\x81\x9Fx\xE3\x80\x80", "x"},              // U+202F, 205F, 3000
      {"\xE3\x80\x80 \xC2\xA0\n\xE2\x80\x83", ""},                 // all blank, mixed
      {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // U+200B is not White_Space
      {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},                          // nor is the BOM
      {"\xE3\x80x\xE3\x80", "\xE3\x80x\xE3\x80"},                  // truncated U+3000 stays
      {"\xC2x\x85", "\xC2x\x85"},                                  // split pair is not U+0085
      {"\xE2\x80", "\xE2\x80"},
      {"a\xE2\x80\x8B\xE2\x80\x80", "a\xE2\x80\x8B"},  // stops at the non-blank
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.out) << testing::PrintToString(c.in);
}

TEST(Text, Utf8ValidityAndLossyConversion) {
  struct Case {
    std::string_view in;
    bool valid;
    std::string lossy;  // owns its bytes: several expectations are built from temporaries
  };
  const std::string R = "\xEF\xBF\xBD";  // U+FFFD
  const std::string rr = std::string(R) + std::string(R);
  const std::string rrr = rr + std::string(R);
  const Case cases[] = {
      {"", true, ""},
      {"plain ascii text", true, "plain ascii text"},
      {"\xE6\xB8\xAF \xF0\x9F\x87\xAD", true, "\xE6\xB8\xAF \xF0\x9F\x87\xAD"},
      {"\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},  // U+10FFFF
      {"a\xFF"
       "b",
       false,
       "a\xEF\xBF\xBD"
       "b"},
      // Overlong, surrogate and too-large lead combinations: each byte is its own subpart.
      {"\xC0\xAF", false, rr},
      {"\xE0\x80\xAF", false, rrr},
      {"\xED\xA0\x80", false, rrr},
      {"\xF4\x90\x80\x80", false, rrr + std::string(R)},
      // A truncated sequence is one subpart, however many of its bytes are present.
      {"\xE6\xB8", false, R},
      {"\xF0\x9F\x87", false, R},
      {"\xF0\x9F\x87x", false, std::string(R) + "x"},
      {"\xE6\xB8\xE6\xB8\xAF", false, std::string(R) + "\xE6\xB8\xAF"},
      // A lone continuation byte, inside a long ASCII run (the fast path must not skip it).
      {"0123456789abcdef\x80"
       "0123456789",
       false,
       "0123456789abcdef\xEF\xBF\xBD"
       "0123456789"},
      // The example of the WHATWG Encoding Standard and Unicode's chapter 3.
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", false,
       "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"
       "c\xEF\xBF\xBD\xEF\xBF\xBD"
       "d"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.in), c.valid) << testing::PrintToString(c.in);
    EXPECT_EQ(utf8_lossy(c.in), c.lossy) << testing::PrintToString(c.in);
  }
}

TEST(Text, Utf8EncodesAndDecodesEachCodePointAtItsEdges) {
  const struct {
    char32_t code_point;
    const char* bytes;
  } cases[] = {
      {0x00, "\0"},  // read with its length of 1 below
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xD7FF, "\xED\x9F\xBF"},
      {0xE000, "\xEE\x80\x80"},
      {0xFFFD, "\xEF\xBF\xBD"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& [code_point, bytes] : cases) {
    SCOPED_TRACE(static_cast<uint32_t>(code_point));
    const std::string expected(bytes, code_point == 0 ? 1 : std::char_traits<char>::length(bytes));
    std::string encoded = "x";
    append_utf8(code_point, encoded);
    EXPECT_EQ(encoded, "x" + expected);
    const auto decoded = decode_utf8(expected + "tail");
    EXPECT_EQ(decoded.code_point, code_point);
    EXPECT_EQ(decoded.length, expected.size());
  }
}

TEST(Text, Utf8DecodingMeasuresTheMaximalSubpartOfAnIllFormedStart) {
  const struct {
    const char* bytes;
    size_t length;
  } cases[] = {
      {"\x80z", 1},             // a lone continuation byte
      {"\xC0\xAF", 1},          // overlong lead
      {"\xE0\x80\x80", 1},      // overlong three-byte form
      {"\xED\xA0\x80", 1},      // a surrogate
      {"\xF4\x90\x80\x80", 1},  // above U+10FFFF
      {"\xF5\x80", 1},          // no such lead
      {"\xE4\xBD", 2},          // cut short at the end
      {"\xE4\xBDz", 2},         // cut short by ASCII
      {"\xF0\x9F\x98", 3},      // three of four
      {"\xF0\x9F\x98\xF0\x9F", 3},
  };
  for (const auto& [bytes, length] : cases) {
    SCOPED_TRACE(bytes);
    const auto decoded = decode_utf8(bytes);
    EXPECT_FALSE(decoded.code_point.has_value());
    EXPECT_EQ(decoded.length, length);
  }
}

TEST(Text, SplitLinesAtLineFeedsWithCrLfAsOneBreak) {
  struct Case {
    std::string_view in;
    Lines lines;
  };
  const Case cases[] = {
      {"", {}},
      {"one", {"one"}},
      {"one\n", {"one"}},
      {"one\ntwo", {"one", "two"}},
      {"one\r\ntwo\r\n", {"one", "two"}},
      {"\n", {""}},
      {"\n\n", {"", ""}},
      {"a\r\r\nb", {"a\r", "b"}},  // only the CR directly before LF is part of the break
      {"a\rb\r", {"a\rb\r"}},      // a lone CR is not a break
      {"\r\n", {""}},
      {" a \n\tb", {" a ", "\tb"}},  // lines are not trimmed
  };
  for (const auto& c : cases) EXPECT_EQ(split_lines(c.in), c.lines) << testing::PrintToString(c.in);
}

}  // namespace
}  // namespace nimbrel
