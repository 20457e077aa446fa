#include "engine/path_text.h"

#include "common/text.h"

namespace nimbrel {
namespace {

std::string raw_text(const std::filesystem::path& path) {
  const std::u8string u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

}  // namespace

std::string path_text(const std::filesystem::path& path) { return utf8_lossy(raw_text(path)); }

bool path_is_unicode(const std::filesystem::path& path) { return is_valid_utf8(raw_text(path)); }

}  // namespace nimbrel
