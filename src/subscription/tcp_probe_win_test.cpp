#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include "subscription/tcp_probe.h"
#include "support/win/loopback_socket.h"

namespace nimbrel {
namespace {

/// A listening socket on 127.0.0.1 with a free port.
class Listener {
 public:
  void listen_now() { ::listen(socket_.get(), 4); }
  uint16_t port() const { return socket_.port(); }
  /// True when a connection is waiting to be accepted (without blocking).
  bool has_pending_connection() {
    u_long non_blocking = 1;
    ioctlsocket(socket_.get(), FIONBIO, &non_blocking);
    SOCKET client = accept(socket_.get(), nullptr, nullptr);
    if (client == INVALID_SOCKET) return false;
    closesocket(client);
    return true;
  }

 private:
  testing::LoopbackSocket socket_{SOCK_STREAM, IPPROTO_TCP};
};

TEST(TcpProbeWin, ConnectsToTheListeningAddress) {
  Listener listener;
  listener.listen_now();
  const uint64_t ms = probe_tcp_latency_ms("127.0.0.1:" + std::to_string(listener.port()));
  EXPECT_GE(ms, 1u) << "a completed connect is never 0, which means unreachable";
  EXPECT_LT(ms, static_cast<uint64_t>(kProbeConnectLimitMs));
  EXPECT_TRUE(listener.has_pending_connection()) << "the probe opened a TCP connection";
}

TEST(TcpProbeWin, FailuresAnswerZero) {
  Listener bound_not_listening;  // holds the port so that nothing else listens there
  const std::string refused = "127.0.0.1:" + std::to_string(bound_not_listening.port());
  for (const std::string& address : {refused, std::string("127.0.0.1"), std::string("[::1]"),
                                     std::string("no-such-host..invalid:80")}) {
    EXPECT_EQ(probe_tcp_latency_ms(address), 0u) << address;
  }
}

}  // namespace
}  // namespace nimbrel
