#pragma once
// UTF-8 <-> UTF-16 conversion for the Windows API, written out so that invalid input turns into
// U+FFFD the same way on every system (the Win32 converters differ between versions and wine).

#include <string>
#include <string_view>

namespace nimbrel {

/// UTF-8 to UTF-16. Each maximal invalid subpart of the input (a stray continuation byte, a
/// truncated sequence, an overlong form, a surrogate or a value past U+10FFFF) becomes one U+FFFD.
std::u16string utf8_to_utf16(std::string_view utf8);

/// UTF-16 to UTF-8. Each unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view utf16);

}  // namespace nimbrel
