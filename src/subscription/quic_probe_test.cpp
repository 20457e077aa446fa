#include "subscription/quic_probe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "support/quic_answer.h"

namespace nimbrel {
namespace {

std::array<uint8_t, 20> seed_of(uint8_t first) {
  std::array<uint8_t, 20> seed{};
  for (size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<uint8_t>(first + i * 17);
  return seed;
}

uint32_t version_in(const std::vector<uint8_t>& datagram) {
  return uint32_t{datagram[1]} << 24 | uint32_t{datagram[2]} << 16 | uint32_t{datagram[3]} << 8 |
         uint32_t{datagram[4]};
}

TEST(QuicProbe, OnlyTheQuicKindsAreProbedByUdp) {
  for (const char* proto : {"hysteria2", "tuic"}) EXPECT_TRUE(probes_over_udp(proto)) << proto;
  for (const char* proto :
       {"vless", "vmess", "trojan", "ss", "anytls", "http", "socks", "", "Hysteria2", "hysteria"}) {
    EXPECT_FALSE(probes_over_udp(proto)) << proto;
  }
}

TEST(QuicProbe, TheDatagramIsAPaddedLongHeaderOfAReservedVersion) {
  for (const auto& seed : {seed_of(0), seed_of(0xff), seed_of(0x5a), std::array<uint8_t, 20>{}}) {
    const QuicVersionProbe probe = make_quic_version_probe(seed);
    const auto& d = probe.datagram;
    ASSERT_EQ(d.size(), kQuicProbeDatagramSize) << "the size a server must answer";
    EXPECT_EQ(d[0] & 0xc0, 0xc0) << "long header with the fixed bit";
    EXPECT_EQ(version_in(d), probe.version);
    EXPECT_EQ(probe.version & 0x0f0f0f0f, 0x0a0a0a0au) << std::hex << probe.version;
    EXPECT_EQ(probe.version & 0xf0f0f0f0, uint32_t{seed[0] & 0xf0u} << 24 |
                                              uint32_t{seed[1] & 0xf0u} << 16 |
                                              uint32_t{seed[2] & 0xf0u} << 8 | (seed[3] & 0xf0u));
    ASSERT_EQ(d[5], 8);
    EXPECT_TRUE(
        std::equal(probe.destination_id.begin(), probe.destination_id.end(), d.begin() + 6));
    EXPECT_TRUE(std::equal(seed.begin() + 4, seed.begin() + 12, probe.destination_id.begin()));
    ASSERT_EQ(d[14], 8);
    EXPECT_TRUE(std::equal(probe.source_id.begin(), probe.source_id.end(), d.begin() + 15));
    EXPECT_TRUE(std::equal(seed.begin() + 12, seed.end(), probe.source_id.begin()));
  }
}

TEST(QuicProbe, EachProbeHasIdsOfItsOwn) {
  std::set<std::array<uint8_t, 8>> ids;
  for (int i = 0; i < 16; ++i) ids.insert(new_quic_version_probe().source_id);
  EXPECT_EQ(ids.size(), 16u);
}

TEST(QuicProbe, OnlyAVersionNegotiationForThisProbeCountsAsItsAnswer) {
  const QuicVersionProbe probe = make_quic_version_probe(seed_of(3));
  const std::vector<uint8_t> good = testing::version_negotiation_for(probe.datagram);
  ASSERT_FALSE(good.empty());
  EXPECT_TRUE(answers_version_probe(probe, good));

  const auto changed = [&](auto change) {
    std::vector<uint8_t> reply = good;
    change(reply);
    return reply;
  };
  const QuicVersionProbe other = make_quic_version_probe(seed_of(9));
  struct Case {
    const char* what;
    std::vector<uint8_t> reply;
  };
  const Case wrong[] = {
      {"empty", {}},
      {"short header", changed([](auto& r) { r[0] &= 0x7f; })},
      {"a real version, not negotiation", changed([](auto& r) { r[4] = 1; })},
      {"ids not swapped", changed([&](auto& r) {
         std::copy(probe.destination_id.begin(), probe.destination_id.end(), r.begin() + 6);
         std::copy(probe.source_id.begin(), probe.source_id.end(), r.begin() + 15);
       })},
      {"another probe's answer", testing::version_negotiation_for(other.datagram)},
      {"no versions listed", changed([](auto& r) { r.resize(r.size() - 8); })},
      {"a version cut short", changed([](auto& r) { r.pop_back(); })},
      {"id running off the end", changed([](auto& r) { r.resize(10); })},
      {"id length beyond the packet", changed([](auto& r) { r[14] = 200; })},
      {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 5)},
  };
  for (const Case& c : wrong) EXPECT_FALSE(answers_version_probe(probe, c.reply)) << c.what;
}

// What the platform's socket hands back, one datagram or event at a time.
enum class Arrival { kAnswer, kStray, kPassOver, kEnd };

// The probe's exchange over steps that answer from a script and record what they were given.
class ScriptedSteps : public QuicProbeSteps {
 public:
  ScriptedSteps(bool opens, bool sends, std::vector<Arrival> arrivals)
      : opens_(opens), sends_(sends), arrivals_(std::move(arrivals)) {}
  bool open(const ProbeTarget& target, std::chrono::milliseconds limit) override {
    opened.push_back(target.host + " " + std::to_string(target.port));
    open_limit = limit;
    return opens_;
  }
  bool send(std::span<const uint8_t> datagram) override {
    sent.emplace_back(datagram.begin(), datagram.end());
    return sends_;
  }
  std::optional<size_t> receive(std::span<uint8_t> buffer,
                                std::chrono::steady_clock::time_point deadline) override {
    deadlines.push_back(deadline);
    if (next_ == arrivals_.size()) return std::nullopt;
    std::vector<uint8_t> datagram;
    switch (arrivals_[next_++]) {
      case Arrival::kAnswer:
        datagram = testing::version_negotiation_for(sent.back());
        break;
      case Arrival::kStray:
        datagram = {0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        break;
      case Arrival::kPassOver:
        return 0;
      case Arrival::kEnd:
        return std::nullopt;
    }
    std::copy(datagram.begin(), datagram.end(), buffer.begin());
    return datagram.size();
  }

  std::vector<std::string> opened;
  std::chrono::milliseconds open_limit{};
  std::vector<std::vector<uint8_t>> sent;
  std::vector<std::chrono::steady_clock::time_point> deadlines;

 private:
  bool opens_;
  bool sends_;
  std::vector<Arrival> arrivals_;
  size_t next_ = 0;
};

TEST(QuicProbe, OneProbeIsSentAndDatagramsReadUntilItsAnswerWithinOneLimit) {
  const std::chrono::milliseconds limit(kProbeConnectLimitMs);
  const struct {
    const char* what;
    const char* address;
    bool opens, sends;
    std::vector<Arrival> arrivals;
    size_t opens_asked, sent, reads;
    bool measured;
  } cases[] = {
      {"answer", "node.example:443", true, true, {Arrival::kAnswer}, 1, 1, 1, true},
      {"others first",
       "node.example:443",
       true,
       true,
       {Arrival::kPassOver, Arrival::kStray, Arrival::kAnswer},
       1,
       1,
       3,
       true},
      {"stray then silence", "node.example:443", true, true, {Arrival::kStray}, 1, 1, 2, false},
      {"refused", "node.example:443", true, true, {Arrival::kEnd}, 1, 1, 1, false},
      {"not opened", "node.example:443", false, true, {Arrival::kAnswer}, 1, 0, 0, false},
      {"not sent", "node.example:443", true, false, {Arrival::kAnswer}, 1, 1, 0, false},
      {"not an address", "node.example", true, true, {Arrival::kAnswer}, 0, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedSteps steps(c.opens, c.sends, c.arrivals);
    const auto start = std::chrono::steady_clock::now();
    const uint64_t ms = time_quic_probe(c.address, "", steps);
    EXPECT_EQ(ms >= 1, c.measured);
    EXPECT_LT(ms, static_cast<uint64_t>(kProbeConnectLimitMs));
    ASSERT_EQ(steps.opened.size(), c.opens_asked);
    ASSERT_EQ(steps.sent.size(), c.sent);
    ASSERT_EQ(steps.deadlines.size(), c.reads);
    if (c.opens_asked) {
      EXPECT_EQ(steps.opened[0], "node.example 443");
      EXPECT_EQ(steps.open_limit, limit);
    }
    if (c.sent) {
      EXPECT_EQ(steps.sent[0].size(), kQuicProbeDatagramSize);
    }
    // Every read waits for the same end: the one limit from the start of the probe.
    for (const auto deadline : steps.deadlines) {
      EXPECT_EQ(deadline, steps.deadlines[0]);
      EXPECT_GE(deadline, start + limit);
      EXPECT_LE(deadline, std::chrono::steady_clock::now() + limit);
    }
  }
}

TEST(QuicProbe, TheExchangeSealsAndOpensWithTheObfuscationPassword) {
  ScriptedSteps steps(true, true, {Arrival::kEnd});
  EXPECT_EQ(time_quic_probe("node.example:443", "ob-secret", steps), 0u);
  ASSERT_EQ(steps.sent.size(), 1u);
  EXPECT_EQ(steps.sent[0].size(), kQuicProbeDatagramSize + 8) << "the salt before the packet";
}

}  // namespace
}  // namespace nimbrel
