#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <memory>

#include "common/win32.h"
#include "subscription/quic_probe.h"
#include "subscription/tcp_probe.h"

namespace nimbrel {
namespace {

/// Winsock must be started once per process before the first call; it stays up until exit.
bool winsock_ready() {
  static const bool ready = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

struct AddrInfoDeleter {
  void operator()(ADDRINFOW* list) const { FreeAddrInfoW(list); }
};

class Socket {
 public:
  explicit Socket(SOCKET s) : s_(s) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (s_ != INVALID_SOCKET) closesocket(s_);
  }
  SOCKET get() const { return s_; }

 private:
  SOCKET s_;
};

/// Whole milliseconds until `deadline`, rounded up; 0 or less once it has passed.
long long millis_until(std::chrono::steady_clock::time_point deadline) {
  return std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
      .count();
}

/// Sends the probe and waits until `deadline` for its answer; other datagrams are passed over.
bool negotiated_before(const ADDRINFOW& address, const std::string& obfs_password,
                       std::chrono::steady_clock::time_point deadline) {
  Socket socket(::socket(address.ai_family, address.ai_socktype, address.ai_protocol));
  if (socket.get() == INVALID_SOCKET) return false;
  // A connected datagram socket hears only its peer, and hears a port-unreachable as a refusal.
  if (::connect(socket.get(), address.ai_addr, static_cast<int>(address.ai_addrlen)) != 0) {
    return false;
  }
  const QuicVersionProbe probe = new_quic_version_probe();
  const std::vector<uint8_t> datagram = version_probe_on_wire(probe, obfs_password);
  const int size = static_cast<int>(datagram.size());
  if (::send(socket.get(), reinterpret_cast<const char*>(datagram.data()), size, 0) != size) {
    return false;
  }
  std::array<uint8_t, 1500> reply{};
  while (true) {
    const long long left = millis_until(deadline);
    if (left <= 0) return false;
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket.get(), &readable);
    timeval timeout{static_cast<long>(left / 1000), static_cast<long>((left % 1000) * 1000)};
    if (select(0, &readable, nullptr, nullptr, &timeout) <= 0) return false;
    const int got = ::recv(socket.get(), reinterpret_cast<char*>(reply.data()),
                           static_cast<int>(reply.size()), 0);
    // WSAECONNRESET is the port-unreachable answer; a longer datagram is no answer of ours.
    if (got == SOCKET_ERROR) {
      if (WSAGetLastError() == WSAEMSGSIZE) continue;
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
  if (!target || !winsock_ready()) return 0;

  const std::chrono::milliseconds limit(kProbeConnectLimitMs);
  // A name whose lookup never answers takes the probe's time, not the resolver's own.
  using List = std::shared_ptr<ADDRINFOW>;
  const auto resolved =
      run_within<List>(limit,
                       [host = win::wide(target->host), port = std::to_wstring(target->port),
                        literal = target->literal]() -> List {
                         ADDRINFOW hints{};
                         hints.ai_family = AF_UNSPEC;
                         hints.ai_socktype = SOCK_DGRAM;
                         hints.ai_protocol = IPPROTO_UDP;
                         hints.ai_flags = literal ? AI_NUMERICHOST : 0;
                         ADDRINFOW* found = nullptr;
                         if (GetAddrInfoW(host.c_str(), port.c_str(), &hints, &found) != 0)
                           return {};
                         return List(found, AddrInfoDeleter());
                       });
  if (!resolved || !*resolved) return 0;

  // Only the first answer counts, as for the TCP probe.
  if (!negotiated_before(**resolved, obfs_password, start + limit)) return 0;
  return completed_connect_ms(std::chrono::steady_clock::now() - start);
}

}  // namespace nimbrel
