#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "common/unique_fd.h"
#include "subscription/quic_probe.h"
#include "subscription/sockets_posix.h"

namespace nimbrel {
namespace {

class PosixQuicProbeSteps : public QuicProbeSteps {
 public:
  bool open(const ProbeTarget& target, std::chrono::milliseconds limit) override {
    const auto addresses = posix_sockets::resolve_within(target, SOCK_DGRAM, limit);
    if (!addresses) return false;
    const addrinfo& address = *addresses;
    socket_ =
        UniqueFd(::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                          address.ai_protocol));
    if (!socket_) return false;
    // A connected datagram socket hears only its peer, and hears a port-unreachable as a refusal.
    return ::connect(socket_.get(), address.ai_addr, address.ai_addrlen) == 0;
  }

  bool send(std::span<const uint8_t> datagram) override {
    return ::send(socket_.get(), datagram.data(), datagram.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(datagram.size());
  }

  std::optional<size_t> receive(std::span<uint8_t> buffer,
                                std::chrono::steady_clock::time_point deadline) override {
    if (!posix_sockets::wait_until(socket_.get(), POLLIN, deadline)) return std::nullopt;
    const ssize_t got = ::recv(socket_.get(), buffer.data(), buffer.size(), 0);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return std::nullopt;
  }

 private:
  UniqueFd socket_;
};

}  // namespace

uint64_t probe_quic_latency_ms(const std::string& address, const std::string& obfs_password) {
  PosixQuicProbeSteps steps;
  return time_quic_probe(address, obfs_password, steps);
}

}  // namespace nimbrel
