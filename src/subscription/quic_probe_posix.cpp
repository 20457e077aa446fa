#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>

#include "common/unique_fd.h"
#include "subscription/quic_probe.h"
#include "subscription/tcp_probe.h"

namespace nimbrel {
namespace {

struct AddrInfoDeleter {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

/// Sends the probe and waits until `deadline` for its answer; other datagrams are passed over.
bool negotiated_before(const addrinfo& address, const std::string& obfs_password,
                       std::chrono::steady_clock::time_point deadline) {
  const UniqueFd socket(::socket(
      address.ai_family, address.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, address.ai_protocol));
  if (!socket) return false;
  // A connected datagram socket hears only its peer, and hears a port-unreachable as a refusal.
  if (::connect(socket.get(), address.ai_addr, address.ai_addrlen) != 0) return false;
  const QuicVersionProbe probe = new_quic_version_probe();
  const std::vector<uint8_t> datagram = version_probe_on_wire(probe, obfs_password);
  if (::send(socket.get(), datagram.data(), datagram.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(datagram.size())) {
    return false;
  }
  std::array<uint8_t, 1500> reply{};
  while (true) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{socket.get(), POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t got = ::recv(socket.get(), reply.data(), reply.size(), 0);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return false;
    }
    if (wire_answers_version_probe(probe, obfs_password,
                                   std::span(reply.data(), static_cast<size_t>(got)))) {
      return true;
    }
  }
}

}  // namespace

uint64_t probe_quic_latency_ms(const std::string& address, const std::string& obfs_password) {
  const auto start = std::chrono::steady_clock::now();
  const auto target = parse_probe_address(address);
  if (!target) return 0;

  const std::chrono::milliseconds limit(kProbeConnectLimitMs);
  // A name whose lookup never answers takes the probe's time, not the resolver's own.
  using List = std::shared_ptr<addrinfo>;
  const auto resolved = run_within<List>(
      limit, [host = target->host, port = target->port, literal = target->literal]() -> List {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_DGRAM;
        hints.ai_flags = literal ? AI_NUMERICHOST : 0;
        addrinfo* found = nullptr;
        if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return {};
        return List(found, AddrInfoDeleter());
      });
  if (!resolved || !*resolved) return 0;

  // Only the first answer counts, as for the TCP probe.
  if (!negotiated_before(**resolved, obfs_password, start + limit)) return 0;
  return completed_connect_ms(std::chrono::steady_clock::now() - start);
}

}  // namespace nimbrel
