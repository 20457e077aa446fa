#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "engine/os_error.h"
#include "engine/private_file.h"

namespace nimbrel {

Status write_private_file(const std::filesystem::path& path, std::string_view bytes) {
  // Never through a link planted in the file's name.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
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

Status replace_private_file(const std::filesystem::path& path, std::string_view bytes) {
  auto temporary = path;
  temporary += ".new";
  const auto failed = [&](int code) {
    ::unlink(temporary.c_str());
    return Error{errno_text(code)};
  };
  // A leftover of an earlier failure, or a link planted in its name, is never written through.
  if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) return Error{errno_text(errno)};
  const int fd =
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Error{errno_text(errno)};
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int code = n < 0 ? errno : ENOSPC;
      ::close(fd);
      return failed(code);
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) {
    const int code = errno;
    ::close(fd);
    return failed(code);
  }
  if (::close(fd) != 0) return failed(errno);
  if (::rename(temporary.c_str(), path.c_str()) != 0) return failed(errno);
  // The rename itself reaches the disk with the folder.
  const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace nimbrel
