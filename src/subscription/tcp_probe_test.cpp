#include "subscription/tcp_probe.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

namespace nimbrel {
namespace {

TEST(TcpProbe, AddressTextIsServerColonPort) {
  EXPECT_EQ(probe_address("example.com", 443), "example.com:443");
  EXPECT_EQ(probe_address("::1", 0), "::1:0");
  EXPECT_EQ(probe_address("", 65535), ":65535");
}

TEST(TcpProbe, CompletedConnectIsWholeMillisecondsButNeverZero) {
  using namespace std::chrono;
  const struct {
    steady_clock::duration elapsed;
    uint64_t ms;
  } cases[] = {
      {nanoseconds(0), 1},          {microseconds(80), 1},      {microseconds(999), 1},
      {milliseconds(1), 1},         {microseconds(1999), 1},    {milliseconds(2), 2},
      {microseconds(150'900), 150}, {milliseconds(2999), 2999},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(completed_connect_ms(c.elapsed), c.ms)
        << duration_cast<microseconds>(c.elapsed).count() << " us";
  }
}

TEST(TcpProbe, ParsesAddressTexts) {
  const struct {
    const char* text;
    std::optional<ProbeTarget> expected;
  } cases[] = {
      {"1.2.3.4:80", ProbeTarget{"1.2.3.4", 80, true}},
      {"[::1]:443", ProbeTarget{"::1", 443, true}},
      {"[2001:db8::1]:+8", ProbeTarget{"2001:db8::1", 8, true}},
      {"example.com:443", ProbeTarget{"example.com", 443, false}},
      {"::1:443", ProbeTarget{"::1", 443, false}},  // host name lookup of "::1"
      {"1.2.3:80", ProbeTarget{"1.2.3", 80, false}},
      {"01.2.3.4:80", ProbeTarget{"01.2.3.4", 80, false}},
      {"256.1.1.1:80", ProbeTarget{"256.1.1.1", 80, false}},
      {"1.2.3.255:80", ProbeTarget{"1.2.3.255", 80, true}},
      {"1.2.3.4.5:80", ProbeTarget{"1.2.3.4.5", 80, false}},
      {"[]:80", ProbeTarget{"[]", 80, false}},
      {"[[::1]]:80", ProbeTarget{"[[::1]]", 80, false}},
      {":80", ProbeTarget{"", 80, false}},
      {"host:65535", ProbeTarget{"host", 65535, false}},
      {"host:65536", std::nullopt},
      {"host:", std::nullopt},
      {"host:-1", std::nullopt},
      {"host", std::nullopt},
      {"[::1]", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = parse_probe_address(c.text);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.text;
    if (!got) continue;
    EXPECT_EQ(got->host, c.expected->host) << c.text;
    EXPECT_EQ(got->port, c.expected->port) << c.text;
    EXPECT_EQ(got->literal, c.expected->literal) << c.text;
  }
}

}  // namespace
}  // namespace nimbrel

namespace nimbrel {
namespace {

// The clock and the limit around the platform's two steps, over steps that only record.
class RecordedSteps : public TcpProbeSteps {
 public:
  RecordedSteps(bool resolves, bool connects) : resolves_(resolves), connects_(connects) {}
  bool resolve(const ProbeTarget& target, std::chrono::milliseconds limit) override {
    resolved.push_back(target.host + " " + std::to_string(target.port));
    resolve_limit = limit;
    return resolves_;
  }
  bool connect(std::chrono::milliseconds limit) override {
    connect_limits.push_back(limit);
    return connects_;
  }

  std::vector<std::string> resolved;
  std::chrono::milliseconds resolve_limit{};
  std::vector<std::chrono::milliseconds> connect_limits;

 private:
  bool resolves_;
  bool connects_;
};

TEST(TcpProbe, TimesResolveAndConnectTogetherWithinOneLimit) {
  const std::chrono::milliseconds limit(kProbeConnectLimitMs);
  const struct {
    const char* address;
    bool resolves, connects;
    size_t resolves_asked, connects_asked;
    bool measured;
  } cases[] = {
      {"node.example:443", true, true, 1, 1, true},
      {"node.example:443", false, true, 1, 0, false},  // no address: no connect
      {"node.example:443", true, false, 1, 1, false},
      {"node.example", true, true, 0, 0, false},  // not an address: nothing asked
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.address) + (c.resolves ? " resolves" : "") +
                 (c.connects ? " connects" : ""));
    RecordedSteps steps(c.resolves, c.connects);
    const uint64_t ms = time_tcp_probe(c.address, steps);
    EXPECT_EQ(ms >= 1, c.measured);
    EXPECT_LT(ms, static_cast<uint64_t>(kProbeConnectLimitMs));
    ASSERT_EQ(steps.resolved.size(), c.resolves_asked);
    ASSERT_EQ(steps.connect_limits.size(), c.connects_asked);
    if (c.resolves_asked) {
      EXPECT_EQ(steps.resolved[0], "node.example 443");
      EXPECT_EQ(steps.resolve_limit, limit);
    }
    // The connect gets what the lookup left of the one limit.
    if (c.connects_asked) {
      EXPECT_GT(steps.connect_limits[0].count(), 0);
      EXPECT_LE(steps.connect_limits[0], limit);
    }
  }
}

// The system resolver has no limit of its own: a lookup that never answers must not hold a
// probe past its time.
TEST(RunWithin, AnAnswerInTimeComesBackAndALateOneIsNotWaitedFor) {
  EXPECT_EQ(run_within<int>(std::chrono::seconds(30), [] { return 7; }), 7);

  std::promise<void> release;
  auto released = release.get_future().share();
  const auto start = std::chrono::steady_clock::now();
  const auto late = run_within<int>(std::chrono::milliseconds(200), [released] {
    released.wait();  // a lookup whose server never answers
    return 1;
  });
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(late.has_value());
  EXPECT_GE(waited, std::chrono::milliseconds(200));
  EXPECT_LT(waited, std::chrono::seconds(5));
  release.set_value();  // the lookup ends later, unobserved
}

}  // namespace
}  // namespace nimbrel
