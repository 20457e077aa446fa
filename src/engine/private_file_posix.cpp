#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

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

// Why an all-or-nothing write failed: the call, what it worked on, and errno.
struct WriteFailure {
  const char* call;
  std::string subject;
  int code;
};

// The bytes go to `path`.new (0600, never through a link), reach the disk and take the place of
// `path`; after a failure the temporary file is gone and `path` is as it was.
std::optional<WriteFailure> write_beside_and_rename(const std::filesystem::path& path,
                                                    std::string_view bytes) {
  auto temporary = path;
  temporary += ".new";
  const auto failed = [&](const char* call, std::string subject, int code) {
    ::unlink(temporary.c_str());
    return WriteFailure{call, std::move(subject), code};
  };
  // A leftover of an earlier failure, or a link planted in its name, is never written through.
  if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) {
    return WriteFailure{"unlink", temporary.string(), errno};
  }
  UniqueFd fd(
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return WriteFailure{"open", temporary.string(), errno};
  if (const int code = write_all(fd.get(), bytes); code != 0) {
    fd.reset();
    return failed("write", temporary.string(), code);
  }
  if (::fsync(fd.get()) != 0) {
    const int code = errno;
    fd.reset();
    return failed("fsync", temporary.string(), code);
  }
  if (fd.close() != 0) return failed("close", temporary.string(), errno);
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    return failed("rename", temporary.string() + " -> " + path.string(), errno);
  }
  // The rename itself reaches the disk with the folder.
  const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  if (const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir) {
    (void)::fsync(dir.get());
  }
  return std::nullopt;
}

}  // namespace

Status write_private_file(const std::filesystem::path& path, std::string_view bytes) {
  // A link planted in the file's name is refused, as an open with O_NOFOLLOW would.
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) return Error{errno_text(ELOOP)};
  if (auto failure = write_beside_and_rename(path, bytes)) return Error{errno_text(failure->code)};
  return {};
}

Status replace_private_file(const std::filesystem::path& path, std::string_view bytes) {
  if (auto failure = write_beside_and_rename(path, bytes)) {
    return Error{errno_call_text(failure->call, failure->subject, failure->code)};
  }
  return {};
}

}  // namespace nimbrel
