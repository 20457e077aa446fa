#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "common/unique_fd.h"
#include "subscription/sockets_posix.h"
#include "subscription/tcp_probe.h"

namespace nimbrel {
namespace {

/// Connects with a limit; true once the handshake completed.
bool connect_within(const addrinfo& address, std::chrono::milliseconds limit) {
  const UniqueFd socket(::socket(
      address.ai_family, address.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, address.ai_protocol));
  if (!socket) return false;
  if (::connect(socket.get(), address.ai_addr, address.ai_addrlen) == 0) return true;
  if (errno != EINPROGRESS) return false;

  if (!posix_sockets::wait_until(socket.get(), POLLOUT, std::chrono::steady_clock::now() + limit)) {
    return false;
  }
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) return false;
  return error == 0;
}

class PosixProbeSteps : public TcpProbeSteps {
 public:
  bool resolve(const ProbeTarget& target, std::chrono::milliseconds limit) override {
    addresses_ = posix_sockets::resolve_within(target, SOCK_STREAM, limit);
    return addresses_ != nullptr;
  }

  bool connect(std::chrono::milliseconds limit) override {
    return addresses_ && connect_within(*addresses_, limit);
  }

 private:
  posix_sockets::AddressList addresses_;
};

}  // namespace

uint64_t probe_tcp_latency_ms(const std::string& address) {
  PosixProbeSteps steps;
  return time_tcp_probe(address, steps);
}

}  // namespace nimbrel
