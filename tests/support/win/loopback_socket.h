#pragma once
// A Winsock socket on a free port of 127.0.0.1, for the loopback peers of the probes' tests.

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdint>

namespace nimbrel::testing {

/// Winsock started for as long as it lives; the socket bound to a port the system chose and
/// closed at the end.
class LoopbackSocket {
 public:
  LoopbackSocket(int type, int protocol) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    s_ = socket(AF_INET, type, protocol);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    int length = sizeof address;
    getsockname(s_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;
  ~LoopbackSocket() {
    closesocket(s_);
    WSACleanup();
  }
  SOCKET get() const { return s_; }
  uint16_t port() const { return port_; }

 private:
  SOCKET s_ = INVALID_SOCKET;
  uint16_t port_ = 0;
};

}  // namespace nimbrel::testing
