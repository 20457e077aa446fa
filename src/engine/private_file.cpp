// The reads and removals of private_file.h, the same through the standard library on every
// platform.

#include "engine/private_file.h"

#include <fstream>
#include <iterator>

#include "common/os_error.h"
#include "engine/path_text.h"

namespace nimbrel {

Result<std::optional<std::string>> read_whole_file(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    if (ec) return Error{os_error_text(ec)};
    return std::optional<std::string>();
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) return Error{"cannot open " + path_text(path)};
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return Error{"cannot read " + path_text(path)};
  return std::optional(std::move(bytes));
}

Status remove_file(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
  if (ec) return Error{os_error_text(ec)};
  return {};
}

}  // namespace nimbrel
