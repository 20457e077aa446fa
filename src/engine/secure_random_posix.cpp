#include <sys/random.h>

#include <cerrno>
#include <vector>

#include "common/os_error.h"
#include "engine/secure_random.h"

namespace nimbrel {

Result<std::vector<unsigned char>> random_bytes(size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  size_t filled = 0;
  while (filled < bytes) {
    const ssize_t n = ::getrandom(raw.data() + filled, bytes - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error{errno_text(errno)};
    }
    filled += static_cast<size_t>(n);
  }
  return raw;
}

}  // namespace nimbrel
