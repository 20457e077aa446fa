#include <chrono>
#include <optional>

#include "subscription/quic_probe.h"
#include "subscription/winsock.h"

namespace nimbrel {
namespace {

/// Whole milliseconds until `deadline`, rounded up; 0 or less once it has passed.
long long millis_until(std::chrono::steady_clock::time_point deadline) {
  return std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
      .count();
}

class WinsockQuicProbeSteps : public QuicProbeSteps {
 public:
  bool open(const ProbeTarget& target, std::chrono::milliseconds limit) override {
    const auto addresses = winsock::resolve_within(target, SOCK_DGRAM, IPPROTO_UDP, limit);
    if (!addresses) return false;
    const ADDRINFOW& address = *addresses;
    socket_.emplace(::socket(address.ai_family, address.ai_socktype, address.ai_protocol));
    if (socket_->get() == INVALID_SOCKET) return false;
    // A connected datagram socket hears only its peer, and hears a port-unreachable as a refusal.
    return ::connect(socket_->get(), address.ai_addr, static_cast<int>(address.ai_addrlen)) == 0;
  }

  bool send(std::span<const uint8_t> datagram) override {
    const int size = static_cast<int>(datagram.size());
    return ::send(socket_->get(), reinterpret_cast<const char*>(datagram.data()), size, 0) == size;
  }

  std::optional<size_t> receive(std::span<uint8_t> buffer,
                                std::chrono::steady_clock::time_point deadline) override {
    const long long left = millis_until(deadline);
    if (left <= 0) return std::nullopt;
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket_->get(), &readable);
    timeval timeout = winsock::timeval_of(left);
    if (select(0, &readable, nullptr, nullptr, &timeout) <= 0) return std::nullopt;
    const int got = ::recv(socket_->get(), reinterpret_cast<char*>(buffer.data()),
                           static_cast<int>(buffer.size()), 0);
    if (got != SOCKET_ERROR) return static_cast<size_t>(got);
    // WSAECONNRESET is the port-unreachable answer; a longer datagram is no answer of ours.
    if (WSAGetLastError() == WSAEMSGSIZE) return 0;
    return std::nullopt;
  }

 private:
  std::optional<winsock::Socket> socket_;
};

}  // namespace

uint64_t probe_quic_latency_ms(const std::string& address, const std::string& obfs_password) {
  if (!winsock::ready()) return 0;
  WinsockQuicProbeSteps steps;
  return time_quic_probe(address, obfs_password, steps);
}

}  // namespace nimbrel
