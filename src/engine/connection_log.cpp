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

std::string_view newest_log_part(std::string_view text) {
  if (text.size() <= kConnectLogKept) return text;
  std::string_view tail = text.substr(text.size() - kConnectLogKept);
  // A whole line when one starts in the tail (the byte before the tail may end a line too).
  if (text[text.size() - kConnectLogKept - 1] == '\n') return tail;
  // The newline that ends the tail's last line does not start another.
  const size_t newline = tail.substr(0, tail.size() - 1).find('\n');
  if (newline != std::string_view::npos) return tail.substr(newline + 1);
  size_t start = 0;
  while (start < tail.size() && (static_cast<unsigned char>(tail[start]) & 0xC0) == 0x80) ++start;
  return tail.substr(start);
}

void cap_connect_log(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size <= kConnectLogLimit) return;
  std::string text;
  try {
    std::ifstream file(path, std::ios::binary);
    if (!file) return;
    text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    if (file.bad()) return;
  } catch (const std::exception&) {
    return;
  }
  const std::string_view kept = newest_log_part(text);
  // Written aside and moved over the log, so a reader never sees a half-cut file.
  auto aside = path;
  aside += ".new";
  {
    std::ofstream out(aside, std::ios::binary | std::ios::trunc);
    std::filesystem::permissions(
        aside, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ec);
    out.write(kept.data(), static_cast<std::streamsize>(kept.size()));
    if (!out.flush()) {
      std::filesystem::remove(aside, ec);
      return;
    }
  }
  std::filesystem::rename(aside, path, ec);
  if (ec) std::filesystem::remove(aside, ec);
}

void clear_connect_log(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

}  // namespace nimbrel
