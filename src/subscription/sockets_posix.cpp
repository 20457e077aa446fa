#include "subscription/sockets_posix.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <string>

namespace nimbrel::posix_sockets {
namespace {

struct AddrInfoDeleter {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

}  // namespace

AddressList resolve_within(const ProbeTarget& target, int socktype,
                           std::chrono::milliseconds limit) {
  const auto resolved = run_within<AddressList>(
      limit,
      [host = target.host, port = target.port, literal = target.literal,
       socktype]() -> AddressList {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = socktype;
        hints.ai_flags = literal ? AI_NUMERICHOST : 0;
        addrinfo* found = nullptr;
        if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
          return {};
        }
        return AddressList(found, AddrInfoDeleter());
      });
  return resolved ? *resolved : nullptr;
}

bool wait_until(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  while (true) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0;
  }
}

}  // namespace nimbrel::posix_sockets
