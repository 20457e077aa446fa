#pragma once
// One owned POSIX file descriptor; POSIX files only.

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace nimbrel {

class UniqueFd {
 public:
  UniqueFd() = default;
  /// Takes `fd` (a freshly opened one, or -1 for none).
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

  /// Hands the descriptor to the caller, who closes it from then on.
  int release() { return std::exchange(fd_, -1); }

  /// Closes the held descriptor, if any, and holds `fd`. errno stays as it was, so a failure
  /// path may let go of its descriptor before reporting the errno that made it fail.
  void reset(int fd = -1) {
    if (const int old = std::exchange(fd_, fd); old >= 0) {
      const int saved = errno;
      ::close(old);
      errno = saved;
    }
  }

  /// Closes now, reporting close's own failure (0, or -1 with errno): a file's last write error
  /// may only show there.
  int close() {
    const int old = std::exchange(fd_, -1);
    return old >= 0 ? ::close(old) : 0;
  }

 private:
  int fd_ = -1;
};

}  // namespace nimbrel
