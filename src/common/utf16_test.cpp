/*
 * Two parameterised tables drive the converters, one per direction, and each row is a named input
 * with the exact output expected. Most of the weight is on malformed input, where the number of
 * U+FFFD units matters as much as their presence. A final round trip chains both directions on a
 * realistic path.
 */
#include "common/utf16.h"

#include <gtest/gtest.h>

namespace nimbrel {
namespace {

struct Utf8Case {
  const char* name;
  std::string utf8;
  std::u16string utf16;
};

class Utf8ToUtf16 : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8ToUtf16, Converts) { EXPECT_EQ(utf8_to_utf16(GetParam().utf8), GetParam().utf16); }

// A sequence that is valid as far as it goes collapses into one U+FFFD: F0 9F 98 at the end gives
// one. When the second byte cannot follow the lead, every byte counts alone, so E0 80 AF gives
// three. The valid F0 9F 98 80 is U+1F600; less 0x10000 that is 0xF600, whose upper ten bits 0x3D
// and lower ten 0x200 make D83D DE00.
INSTANTIATE_TEST_SUITE_P(
    Table, Utf8ToUtf16,
    testing::Values(Utf8Case{"empty", "", u""}, Utf8Case{"ascii", "run -c", u"run -c"},
                    Utf8Case{"chinese", "Nimbrel加速", u"Nimbrel加速"},
                    Utf8Case{"astral_to_pair", "\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
                    Utf8Case{"stray_continuation", "a\x80z", u"a\xFFFDz"},
                    Utf8Case{"truncated_two_byte_at_end", "a\xC3", u"a\xFFFD"},
                    Utf8Case{"truncated_three_byte_then_ascii", "\xE4\xB8x", u"\xFFFDx"},
                    Utf8Case{"truncated_four_byte_at_end", "\xF0\x9F\x98", u"\xFFFD"},
                    Utf8Case{"overlong_slash", "\xC0\xAF", u"\xFFFD\xFFFD"},
                    Utf8Case{"overlong_three_byte", "\xE0\x80\xAF", u"\xFFFD\xFFFD\xFFFD"},
                    Utf8Case{"encoded_surrogate", "\xED\xA0\x80", u"\xFFFD\xFFFD\xFFFD"},
                    Utf8Case{"past_max", "\xF4\x90\x80\x80", u"\xFFFD\xFFFD\xFFFD\xFFFD"},
                    Utf8Case{"invalid_lead", "\xFF\xFE", u"\xFFFD\xFFFD"},
                    Utf8Case{"largest_scalar", "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
                    Utf8Case{"path_latin1_bytes", "C:\\Users\\J\xF6rg\\x",
                             u"C:\\Users\\J\xFFFDrg\\x"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

struct Utf16Case {
  const char* name;
  std::u16string utf16;
  std::string utf8;
};

class Utf16ToUtf8 : public testing::TestWithParam<Utf16Case> {};

TEST_P(Utf16ToUtf8, Converts) { EXPECT_EQ(utf16_to_utf8(GetParam().utf16), GetParam().utf8); }

// The lone_low literals are split before "b" because b is a hex digit and would otherwise be read
// as part of the escape. In reversed_pair the low unit cannot open a pair and the high one has
// nothing after it, hence two replacements.
INSTANTIATE_TEST_SUITE_P(
    Table, Utf16ToUtf8,
    testing::Values(Utf16Case{"empty", u"", ""},
                    Utf16Case{"two_and_three_byte", u"\x00E9\x901F", "\xC3\xA9\xE9\x80\x9F"},
                    Utf16Case{"pair", u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
                    Utf16Case{"lone_high_at_end", u"a\xD800", "a\xEF\xBF\xBD"},
                    Utf16Case{"lone_high_before_ascii", u"\xD83Dx", "\xEF\xBF\xBDx"},
                    Utf16Case{"lone_low",
                              u"a\xDC00"
                              u"b",
                              "a\xEF\xBF\xBD"
                              "b"},
                    Utf16Case{"reversed_pair", u"\xDE00\xD83D", "\xEF\xBF\xBD\xEF\xBF\xBD"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// Equality holds only because the input is well-formed; text with an invalid byte would come back
// with U+FFFD in its place.
TEST(Utf16RoundTrip, NonAsciiPathSurvives) {
  const std::string path = "C:\\Users\\张三\\AppData\\Roaming\\com.nimbrelvpn.client\\配置 😀.json";
  EXPECT_EQ(utf16_to_utf8(utf8_to_utf16(path)), path);
}

}  // namespace
}  // namespace nimbrel
