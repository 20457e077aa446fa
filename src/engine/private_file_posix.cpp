#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "engine/os_error.h"
#include "engine/private_file.h"

namespace nimbrel {

Status write_private_file(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Error{errno_text(errno)};
  // The mode of open() only applies to a new file; an older config.json may be world-readable.
  if (::fchmod(fd, 0600) != 0) {
    const int code = errno;
    ::close(fd);
    return Error{errno_text(code)};
  }
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      ::close(fd);
      return Error{errno_text(code)};
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return Error{errno_text(errno)};
  return {};
}

}  // namespace nimbrel
