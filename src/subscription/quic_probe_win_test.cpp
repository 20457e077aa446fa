#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "subscription/quic_probe.h"
#include "subscription/tcp_probe.h"
#include "support/quic_answer.h"
#include "support/win/loopback_socket.h"

namespace nimbrel {
namespace {

/// A UDP socket on 127.0.0.1 that answers each datagram as a QUIC server answers an unknown
/// version, or (silent) drops it.
class Responder {
 public:
  explicit Responder(bool silent) : silent_(silent) {
    thread_ = std::thread([this] { serve(); });
  }
  ~Responder() {
    stop_ = true;
    thread_.join();
  }
  uint16_t port() const { return socket_.port(); }
  int received() const { return received_; }
  size_t last_size() const { return last_size_; }

 private:
  void serve() {
    std::vector<char> buffer(65536);
    while (!stop_) {
      fd_set readable;
      FD_ZERO(&readable);
      FD_SET(socket_.get(), &readable);
      timeval wait{0, 50 * 1000};
      if (select(0, &readable, nullptr, nullptr, &wait) <= 0) continue;
      sockaddr_in peer{};
      int peer_length = sizeof peer;
      const int got = recvfrom(socket_.get(), buffer.data(), static_cast<int>(buffer.size()), 0,
                               reinterpret_cast<sockaddr*>(&peer), &peer_length);
      if (got <= 0) continue;
      last_size_ = static_cast<size_t>(got);
      ++received_;
      if (silent_) continue;
      const auto answer = testing::version_negotiation_for(
          std::span(reinterpret_cast<const uint8_t*>(buffer.data()), static_cast<size_t>(got)));
      sendto(socket_.get(), reinterpret_cast<const char*>(answer.data()),
             static_cast<int>(answer.size()), 0, reinterpret_cast<sockaddr*>(&peer), peer_length);
    }
  }

  bool silent_;
  testing::LoopbackSocket socket_{SOCK_DGRAM, IPPROTO_UDP};
  std::atomic<bool> stop_{false};
  std::atomic<int> received_{0};
  std::atomic<size_t> last_size_{0};
  std::thread thread_;
};

std::string loopback(uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

TEST(QuicProbeWin, AVersionNegotiationAnswerIsALatency) {
  Responder server(false);
  const uint64_t ms = probe_quic_latency_ms(loopback(server.port()), "");
  EXPECT_GE(ms, 1u) << "an answer is never 0, which means none";
  EXPECT_LT(ms, static_cast<uint64_t>(kProbeConnectLimitMs));
  EXPECT_EQ(server.received(), 1);
  EXPECT_EQ(server.last_size(), kQuicProbeDatagramSize);
}

TEST(QuicProbeWin, NoAnswerGivesZeroAfterTheLimit) {
  Responder server(true);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(probe_quic_latency_ms(loopback(server.port()), ""), 0u);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(2950));
  EXPECT_LT(waited, std::chrono::seconds(20));
  EXPECT_EQ(server.received(), 1);
}

TEST(QuicProbeWin, RefusalsAndBadAddressesGiveZero) {
  uint16_t closed;
  {
    Responder gone(true);
    closed = gone.port();
  }
  EXPECT_EQ(probe_quic_latency_ms(loopback(closed), ""), 0u);
  EXPECT_EQ(probe_quic_latency_ms("no-such-host..invalid:443", ""), 0u);
  EXPECT_EQ(probe_quic_latency_ms("not an address", ""), 0u);
}

}  // namespace
}  // namespace nimbrel
