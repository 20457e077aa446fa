// The QUIC probe against a small QUIC-shaped responder on the loopback: it answers what a QUIC
// server answers a datagram of an unknown version, or stays silent, or says something else first.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/dispatch.h"
#include "app/platform_services.h"
#include "subscription/quic_probe.h"
#include "subscription/salamander.h"
#include "subscription/tcp_probe.h"
#include "support/quic_answer.h"

namespace nimbrel {
namespace {

enum class Reply {
  kNegotiation,      // as a QUIC server does
  kNothing,          // a port that drops what it gets
  kStrayThenAnswer,  // some other datagram first, then the answer
  kSomeoneElsesIds,  // a negotiation packet for another connection
};

// A one-thread UDP server for a single test. The constructor binds the socket and starts serve()
// on its own thread; the test thread then reads the port and the counters while serve() receives,
// records and answers. The destructor ends the thread before it closes the socket.
class Responder {
 public:
  explicit Responder(Reply reply, int family = AF_INET, std::string obfs = {})
      : reply_(reply), obfs_(std::move(obfs)) {
    fd_ = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_storage address{};
    socklen_t length;
    if (family == AF_INET6) {
      auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
      v6->sin6_family = AF_INET6;
      v6->sin6_addr = in6addr_loopback;
      length = sizeof *v6;
    } else {
      auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
      v4->sin_family = AF_INET;
      v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof *v4;
    }
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), length), 0);
    // The address was bound with port 0, so the kernel picked a free port; reading the address
    // back is the only way to learn which.
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                     : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    // Started last, since serve() uses fd_ at once and the socket must already be bound.
    thread_ = std::thread([this] { serve(); });
  }
  ~Responder() {
    // The order matters: the flag lets serve() leave its loop, join waits for that, and only then
    // is the descriptor closed, so the thread never polls a closed or reused one.
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  uint16_t port() const { return port_; }
  int received() const { return received_; }
  size_t last_size() const { return last_size_; }

 private:
  void serve() {
    // Larger than any UDP payload, so last_size_ is the true datagram size and not a truncated
    // one.
    std::vector<uint8_t> buffer(65536);
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The 50 ms timeout is what makes the loop look at stop_ again when no datagram comes, so
      // the destructor waits about that long at most for an idle thread.
      if (poll(&p, 1, 50) <= 0) continue;
      sockaddr_storage peer{};
      // recvfrom overwrites the length, so it is set afresh for each datagram.
      socklen_t peer_length = sizeof peer;
      const ssize_t got = recvfrom(fd_, buffer.data(), buffer.size(), 0,
                                   reinterpret_cast<sockaddr*>(&peer), &peer_length);
      if (got < 0) continue;
      // Both counters are stored before anything is sent, so a test whose probe got its answer
      // already sees them. They also count datagrams that cannot be opened or are left unanswered.
      last_size_ = static_cast<size_t>(got);
      ++received_;
      // An obfuscated server opens every datagram first and seals what it sends.
      const std::span<const uint8_t> wire(buffer.data(), static_cast<size_t>(got));
      const std::vector<uint8_t> packet = obfs_.empty()
                                              ? std::vector<uint8_t>(wire.begin(), wire.end())
                                              : salamander_open(obfs_, wire);
      std::vector<uint8_t> answer = testing::version_negotiation_for(packet);
      const auto send = [&](const std::vector<uint8_t>& bytes) {
        // The salt is fixed, which keeps the answers repeatable. An empty answer is not sealed and
        // goes out as a zero-length datagram.
        const auto out = obfs_.empty() || bytes.empty()
                             ? bytes
                             : salamander_seal(obfs_, {9, 8, 7, 6, 5, 4, 3, 2}, bytes);
        sendto(fd_, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&peer), peer_length);
      };
      switch (reply_) {
        case Reply::kNothing:
          break;
        case Reply::kNegotiation:
          send(answer);
          break;
        case Reply::kStrayThenAnswer:
          // In QUIC the top bit of the first byte marks a long header; 0x41 has it clear, so these
          // 40 bytes cannot pass for a version negotiation packet. The probe has to skip them and
          // keep listening.
          send(std::vector<uint8_t>(40, 0x41));
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          send(answer);
          break;
        case Reply::kSomeoneElsesIds:
          // Byte 0 holds the flags, bytes 1 to 4 the version and byte 5 the length of the
          // destination ID, so byte 6 is that ID's first byte. Flipping its bits leaves a
          // well-formed packet whose ID does not match the probe's. The size check covers an empty
          // answer.
          if (answer.size() > 6) answer[6] ^= 0xff;
          send(answer);
          break;
      }
    }
  }

  Reply reply_;
  std::string obfs_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> received_{0};
  std::atomic<size_t> last_size_{0};
  std::thread thread_;
};

/// A UDP port on the loopback with nothing bound to it: the kernel answers port unreachable.
uint16_t closed_udp_port() {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

std::string loopback(uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

TEST(QuicProbeLive, AVersionNegotiationAnswerIsALatency) {
  for (const Reply reply : {Reply::kNegotiation, Reply::kStrayThenAnswer}) {
    Responder server(reply);
    const uint64_t ms = probe_quic_latency_ms(loopback(server.port()), "");
    EXPECT_GE(ms, 1u) << "an answer is never 0, which means none";
    EXPECT_LT(ms, static_cast<uint64_t>(kProbeConnectLimitMs));
    // Holds for the stray case too: an unrelated datagram must not make the probe send again.
    EXPECT_EQ(server.received(), 1) << "one datagram";
    EXPECT_EQ(server.last_size(), kQuicProbeDatagramSize);
  }
  Responder v6(Reply::kNegotiation, AF_INET6);
  EXPECT_GE(probe_quic_latency_ms("[::1]:" + std::to_string(v6.port()), ""), 1u);
}

TEST(QuicProbeLive, ASalamanderServerAnswersOnlyAProbeSealedWithItsPassword) {
  Responder server(Reply::kNegotiation, AF_INET, "ob-secret");
  EXPECT_GE(probe_quic_latency_ms(loopback(server.port()), "ob-secret"), 1u);
  EXPECT_EQ(server.last_size(), kQuicProbeDatagramSize + 8) << "the salt before the packet";
  EXPECT_EQ(probe_quic_latency_ms(loopback(server.port()), ""), 0u) << "plain: dropped";
  EXPECT_EQ(probe_quic_latency_ms(loopback(server.port()), "wrong"), 0u);
  // All three probes arrived, one datagram each; the last two got 0 because of what they carried,
  // not because they were lost.
  EXPECT_EQ(server.received(), 3);
}

TEST(QuicProbeLive, NoAnswerOfOursGivesZeroAfterTheLimit) {
  for (const Reply reply : {Reply::kNothing, Reply::kSomeoneElsesIds}) {
    Responder server(reply);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(probe_quic_latency_ms(loopback(server.port()), ""), 0u);
    const auto waited = std::chrono::steady_clock::now() - start;
    // The limit is behaviour: the probe must have waited it out, and not much longer.
    EXPECT_GE(waited, std::chrono::milliseconds(2950));
    EXPECT_LT(waited, std::chrono::seconds(20));
    EXPECT_EQ(server.received(), 1);
  }
}

TEST(QuicProbeLive, RefusalsAndBadAddressesGiveZeroAtOnce) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(probe_quic_latency_ms(loopback(closed_udp_port()), ""), 0u) << "port unreachable";
  // Well under the roughly 3 s a silent port costs, so a probe that ignored the refusal and waited
  // out its limit would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  // The name has an empty label between its two dots and ends in the reserved top-level domain
  // "invalid", so it cannot resolve.
  EXPECT_EQ(probe_quic_latency_ms("no-such-host..invalid:443", ""), 0u);
  EXPECT_EQ(probe_quic_latency_ms("not an address", ""), 0u);
}

// The bridge command: the page's `proto` decides the way, over the real probes.
TEST(QuicProbeLive, PingNodeMeasuresTheQuicKindsByUdp) {
  Responder server(Reply::kNegotiation);
  App app(make_platform_services());
  // Port 0 stands for the plain responder's port, and a null `proto` is left out of the arguments
  // altogether.
  const auto ping = [&](const nlohmann::json& proto, uint16_t port = 0,
                        const char* obfs = nullptr) {
    nlohmann::json args{{"server", "127.0.0.1"}, {"port", port ? port : server.port()}};
    if (!proto.is_null()) args["proto"] = proto;
    if (obfs) args["obfs_password"] = obfs;
    auto answer = dispatch(app, "ping_node", args);
    // The outer value tells whether the command exists, the inner one whether it succeeded.
    EXPECT_TRUE(answer && *answer) << (answer ? answer->error() : "no command");
    // After a failure the result is a number that cannot be taken for the 0 of an unanswered ping.
    return answer && *answer ? (*answer)->get<uint64_t>() : uint64_t{999999};
  };
  EXPECT_GE(ping("hysteria2"), 1u);
  EXPECT_GE(ping("tuic"), 1u);
  EXPECT_EQ(server.received(), 2);
  // The same port by TCP: nothing listens there.
  EXPECT_EQ(ping("vless"), 0u);
  EXPECT_EQ(ping(nullptr), 0u);
  // Still 2: neither "vless" nor a missing `proto` sent a datagram to the UDP port.
  EXPECT_EQ(server.received(), 2);
  Responder hidden(Reply::kNegotiation, AF_INET, "ob");
  EXPECT_GE(ping("hysteria2", hidden.port(), "ob"), 1u);
}

}  // namespace
}  // namespace nimbrel
