#pragma once
// The Winsock pieces the TCP and QUIC probes share (tcp_probe_win.cpp, quic_probe_win.cpp).

#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <memory>

#include "subscription/tcp_probe.h"

namespace nimbrel::winsock {

/// Winsock must be started once per process before the first call; it stays up until exit.
bool ready();

/// A socket closed when it goes out of scope.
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

using AddressList = std::shared_ptr<ADDRINFOW>;

/// Looks `target` up for `socktype` and `protocol` with the system resolver, waiting at most
/// `limit` (run_within); null when no address came in time.
AddressList resolve_within(const ProbeTarget& target, int socktype, int protocol,
                           std::chrono::milliseconds limit);

/// `milliseconds` as select's timeout.
timeval timeval_of(long long milliseconds);

}  // namespace nimbrel::winsock
