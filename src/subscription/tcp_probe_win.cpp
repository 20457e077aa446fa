#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <memory>

#include "common/win32.h"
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

bool connect_within(const ADDRINFOW& address, std::chrono::milliseconds limit) {
  Socket socket(::socket(address.ai_family, address.ai_socktype, address.ai_protocol));
  if (socket.get() == INVALID_SOCKET) return false;
  u_long non_blocking = 1;
  if (ioctlsocket(socket.get(), FIONBIO, &non_blocking) != 0) return false;
  if (::connect(socket.get(), address.ai_addr, static_cast<int>(address.ai_addrlen)) == 0) {
    return true;
  }
  if (WSAGetLastError() != WSAEWOULDBLOCK) return false;

  // A non-blocking connect reports success as "writable" and failure as "exception".
  fd_set writable, failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(socket.get(), &writable);
  FD_SET(socket.get(), &failed);
  timeval timeout{static_cast<long>(limit.count() / 1000),
                  static_cast<long>((limit.count() % 1000) * 1000)};
  if (select(0, nullptr, &writable, &failed, &timeout) <= 0) return false;
  if (FD_ISSET(socket.get(), &failed)) return false;
  int error = 0;
  int length = sizeof error;
  if (getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) !=
      0) {
    return false;
  }
  return error == 0 && FD_ISSET(socket.get(), &writable);
}

class WinsockProbeSteps : public TcpProbeSteps {
 public:
  bool resolve(const ProbeTarget& target, std::chrono::milliseconds limit) override {
    using List = std::shared_ptr<ADDRINFOW>;
    const auto resolved =
        run_within<List>(limit,
                         [host = win::wide(target.host), port = std::to_wstring(target.port),
                          literal = target.literal]() -> List {
                           ADDRINFOW hints{};
                           hints.ai_family = AF_UNSPEC;
                           hints.ai_socktype = SOCK_STREAM;
                           hints.ai_protocol = IPPROTO_TCP;
                           hints.ai_flags = literal ? AI_NUMERICHOST : 0;
                           ADDRINFOW* found = nullptr;
                           // The wide resolver, so that an internationalised host name reaches
                           // it intact.
                           if (GetAddrInfoW(host.c_str(), port.c_str(), &hints, &found) != 0)
                             return {};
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
  std::shared_ptr<ADDRINFOW> addresses_;
};

}  // namespace

uint64_t probe_tcp_latency_ms(const std::string& address) {
  if (!winsock_ready()) return 0;
  WinsockProbeSteps steps;
  return time_tcp_probe(address, steps);
}

}  // namespace nimbrel
