#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/unique_fd.h"
#include "engine/connection_log.h"

namespace nimbrel {

void append_connect_log(const std::filesystem::path& path, std::string_view message) {
  // O_APPEND: every write lands at the current end of the file, even when another writer or a
  // deletion came in between. One write per line keeps concurrent lines whole.
  std::string line;
  line.reserve(message.size() + 1);
  line.append(message).push_back('\n');
  // The log names the user's nodes and servers: for the user's eyes only, also when an older
  // version created it readable by all.
  {
    const UniqueFd fd(
        open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return;
    (void)fchmod(fd.get(), 0600);
    const char* data = line.data();
    size_t left = line.size();
    while (left > 0) {
      const ssize_t written = write(fd.get(), data, left);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) break;
      data += written;
      left -= static_cast<size_t>(written);
    }
  }
  cap_connect_log(path);
}

}  // namespace nimbrel
