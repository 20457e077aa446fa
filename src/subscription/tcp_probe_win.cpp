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

}  // namespace

uint64_t probe_tcp_latency_ms(const std::string& address) {
  const auto start = std::chrono::steady_clock::now();
  const auto target = parse_probe_address(address);
  if (!target || !winsock_ready()) return 0;

  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = target->literal ? AI_NUMERICHOST : 0;
  ADDRINFOW* found = nullptr;
  // The wide resolver, so that an internationalised host name reaches it intact.
  const std::wstring host = win::wide(target->host);
  const std::wstring port = std::to_wstring(target->port);
  if (GetAddrInfoW(host.c_str(), port.c_str(), &hints, &found) != 0 || !found) return 0;
  std::unique_ptr<ADDRINFOW, AddrInfoDeleter> list(found);

  // Only the first answer counts: the probe measures what a client of this address gets first.
  if (!connect_within(*list, std::chrono::milliseconds(kProbeConnectLimitMs))) return 0;

  return completed_connect_ms(std::chrono::steady_clock::now() - start);
}

}  // namespace nimbrel
