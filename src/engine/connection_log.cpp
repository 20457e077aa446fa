#include "engine/connection_log.h"

#include <exception>
#include <fstream>
#include <iterator>
#include <system_error>

#include "common/text.h"

namespace nimbrel {

std::string read_connect_log(const std::filesystem::path& path) {
  std::string text;
  try {
    std::ifstream file(path, std::ios::binary);
    if (!file) return kNoLogText;
    // libstdc++ reports some read errors (EISDIR) by throwing from the stream buffer.
    text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    if (file.bad()) return kNoLogText;
  } catch (const std::exception&) {
    return kNoLogText;
  }
  if (!is_valid_utf8(text)) return kNoLogText;
  return text;
}

void clear_connect_log(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

}  // namespace nimbrel
