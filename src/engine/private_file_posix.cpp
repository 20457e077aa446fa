#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/os_error.h"
#include "common/unique_fd.h"
#include "engine/private_file.h"

namespace nimbrel {
namespace {

// Every byte, or errno (ENOSPC for a write that takes none).
int write_all(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return ENOSPC;
    done += static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace

Status write_private_file(const std::filesystem::path& path, std::string_view bytes) {
  // Never through a link planted in the file's name.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return Error{errno_text(errno)};
  // The mode of open() only applies to a new file; an older config.json may be world-readable.
  if (::fchmod(fd.get(), 0600) != 0) return Error{errno_text(errno)};
  if (const int code = write_all(fd.get(), bytes); code != 0) return Error{errno_text(code)};
  if (fd.close() != 0) return Error{errno_text(errno)};
  return {};
}

Status replace_private_file(const std::filesystem::path& path, std::string_view bytes) {
  auto temporary = path;
  temporary += ".new";
  const auto failed = [&](const char* call, const std::filesystem::path& subject, int code) {
    ::unlink(temporary.c_str());
    return Error{errno_call_text(call, subject.string(), code)};
  };
  // A leftover of an earlier failure, or a link planted in its name, is never written through.
  if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) {
    return Error{errno_call_text("unlink", temporary.string(), errno)};
  }
  UniqueFd fd(
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return Error{errno_call_text("open", temporary.string(), errno)};
  if (const int code = write_all(fd.get(), bytes); code != 0) {
    fd.reset();
    return failed("write", temporary, code);
  }
  if (::fsync(fd.get()) != 0) {
    const int code = errno;
    fd.reset();
    return failed("fsync", temporary, code);
  }
  if (fd.close() != 0) return failed("close", temporary, errno);
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    return failed("rename", temporary.string() + " -> " + path.string(), errno);
  }
  // The rename itself reaches the disk with the folder.
  const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  if (const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir) {
    (void)::fsync(dir.get());
  }
  return {};
}

}  // namespace nimbrel
