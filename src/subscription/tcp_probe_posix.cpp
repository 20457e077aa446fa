#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>

#include "common/unique_fd.h"
#include "subscription/tcp_probe.h"

namespace nimbrel {
namespace {

struct AddrInfoDeleter {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

/// Connects with a limit; true once the handshake completed.
bool connect_within(const addrinfo& address, std::chrono::milliseconds limit) {
  const UniqueFd socket(::socket(
      address.ai_family, address.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, address.ai_protocol));
  if (!socket) return false;
  if (::connect(socket.get(), address.ai_addr, address.ai_addrlen) == 0) return true;
  if (errno != EINPROGRESS) return false;

  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{socket.get(), POLLOUT, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) return false;
    return error == 0;
  }
}

class PosixProbeSteps : public TcpProbeSteps {
 public:
  bool resolve(const ProbeTarget& target, std::chrono::milliseconds limit) override {
    using List = std::shared_ptr<addrinfo>;
    const auto resolved = run_within<List>(
        limit, [host = target.host, port = target.port, literal = target.literal]() -> List {
          addrinfo hints{};
          hints.ai_family = AF_UNSPEC;
          hints.ai_socktype = SOCK_STREAM;
          hints.ai_flags = literal ? AI_NUMERICHOST : 0;
          addrinfo* found = nullptr;
          if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
            return {};
          }
          return List(found, AddrInfoDeleter());
        });
    if (!resolved || !*resolved) return false;
    addresses_ = *resolved;
    return true;
  }

  bool connect(std::chrono::milliseconds limit) override {
    return addresses_ && connect_within(*addresses_, limit);
  }

 private:
  std::shared_ptr<addrinfo> addresses_;
};

}  // namespace

uint64_t probe_tcp_latency_ms(const std::string& address) {
  PosixProbeSteps steps;
  return time_tcp_probe(address, steps);
}

}  // namespace nimbrel
