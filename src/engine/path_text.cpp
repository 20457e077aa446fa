#include "engine/path_text.h"

#include "common/text.h"
#include "common/utf16.h"

namespace nimbrel {

#ifdef _WIN32
// Windows paths are UTF-16 and may hold unpaired surrogates, on which path::u8string() throws.
namespace {

std::u16string_view utf16_of(const std::filesystem::path& path) {
  const std::wstring& native = path.native();
  return {reinterpret_cast<const char16_t*>(native.data()), native.size()};
}

}  // namespace

std::string path_text(const std::filesystem::path& path) { return utf16_to_utf8(utf16_of(path)); }

bool path_is_unicode(const std::filesystem::path& path) {
  const std::u16string_view units = utf16_of(path);
  for (size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    if (u >= 0xDC00 && u <= 0xDFFF) return false;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 == units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return false;
      ++i;
    }
  }
  return true;
}

// The char constructor would read the text in the ANSI code page.
std::filesystem::path path_from_text(std::string_view utf8) {
  const std::u16string units = utf8_to_utf16(utf8);
  return std::wstring(units.begin(), units.end());
}
#else
// POSIX paths are bytes, meant as UTF-8.
namespace {

std::string raw_text(const std::filesystem::path& path) {
  const std::u8string u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

}  // namespace

std::string path_text(const std::filesystem::path& path) { return utf8_lossy(raw_text(path)); }

bool path_is_unicode(const std::filesystem::path& path) { return is_valid_utf8(raw_text(path)); }

std::filesystem::path path_from_text(std::string_view utf8) { return std::string(utf8); }
#endif

}  // namespace nimbrel
