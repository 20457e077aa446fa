#include "shell/connection_log.h"

#include <exception>
#include <fstream>
#include <iterator>
#include <system_error>

#include "common/text.h"

namespace nimbrel {

void append_connect_log(const std::filesystem::path& path, std::string_view message) {
  // Append mode (O_APPEND on POSIX): every write lands at the current end of the file, even
  // when another writer or a deletion came in between. One write per line keeps concurrent
  // lines whole.
  std::string line;
  line.reserve(message.size() + 1);
  line.append(message).push_back('\n');
  std::ofstream file(path, std::ios::binary | std::ios::app);
  if (!file) return;
  file.write(line.data(), static_cast<std::streamsize>(line.size()));
}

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
