#include <chrono>

#include "subscription/tcp_probe.h"
#include "subscription/winsock.h"

namespace nimbrel {
namespace {

bool connect_within(const ADDRINFOW& address, std::chrono::milliseconds limit) {
  winsock::Socket socket(::socket(address.ai_family, address.ai_socktype, address.ai_protocol));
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
  timeval timeout = winsock::timeval_of(limit.count());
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
    addresses_ = winsock::resolve_within(target, SOCK_STREAM, IPPROTO_TCP, limit);
    return addresses_ != nullptr;
  }

  bool connect(std::chrono::milliseconds limit) override {
    return addresses_ && connect_within(*addresses_, limit);
  }

 private:
  winsock::AddressList addresses_;
};

}  // namespace

uint64_t probe_tcp_latency_ms(const std::string& address) {
  if (!winsock::ready()) return 0;
  WinsockProbeSteps steps;
  return time_tcp_probe(address, steps);
}

}  // namespace nimbrel
