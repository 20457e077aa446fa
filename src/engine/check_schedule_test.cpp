#include "engine/check_schedule.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace nimbrel {
namespace {

using Clock = CheckSchedule::Clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

const Clock::time_point t0{seconds(1000)};

// The schedule's checks over `span` on the injected clock, one round a second as the watch runs
// it; `answers(at)` says whether the check started at `at` answers (it ends within its round).
std::vector<Clock::time_point> checks_over(CheckSchedule& schedule, seconds span,
                                           const std::function<bool(Clock::time_point)>& answers,
                                           const std::function<bool(Clock::time_point)>& sign) {
  std::vector<Clock::time_point> started;
  for (auto now = t0; now < t0 + span; now += seconds(1)) {
    if (sign && sign(now)) schedule.trouble(now);
    if (!schedule.due(now)) continue;
    schedule.started(now);
    started.push_back(now);
    schedule.ended(answers(now), now);
  }
  return started;
}

TEST(CheckSchedule, CalmChecksAreTensOfSecondsApartWithJitter) {
  for (const double jitter : {0.0, 0.5, 0.999}) {
    SCOPED_TRACE(jitter);
    CheckSchedule schedule([jitter] { return jitter; });
    schedule.restart(t0);
    const auto checks = checks_over(
        schedule, seconds(3600), [](auto) { return true; }, nullptr);
    const auto gap = kCalmCheckMin + milliseconds(static_cast<int64_t>(jitter * 20'000));
    // Rounds are whole seconds: each gap is the jittered one, rounded up to the next round.
    const auto expected = std::chrono::ceil<seconds>(gap);
    ASSERT_GE(checks.size(), 2u);
    EXPECT_EQ(checks[0] - t0, expected);
    for (size_t i = 1; i < checks.size(); ++i) EXPECT_EQ(checks[i] - checks[i - 1], expected);
    EXPECT_LE(checks.size(), 3600u / 20);
  }
  // A varying draw gives varying gaps, all within the range.
  std::vector<double> draws = {0.1, 0.9, 0.4, 0.7};
  size_t next = 0;
  CheckSchedule schedule([&] { return draws[next++ % draws.size()]; });
  schedule.restart(t0);
  const auto checks = checks_over(
      schedule, seconds(300), [](auto) { return true; }, nullptr);
  std::set<Clock::duration> gaps;
  for (size_t i = 1; i < checks.size(); ++i) {
    const auto gap = checks[i] - checks[i - 1];
    EXPECT_GE(gap, kCalmCheckMin);
    EXPECT_LE(gap, kCalmCheckMax + seconds(1));
    gaps.insert(gap);
  }
  EXPECT_GE(gaps.size(), 3u);
}

TEST(CheckSchedule, ASignOrAFailedCheckBringsTheChecksBackToBackUntilOneAnswers) {
  CheckSchedule schedule([] { return 0.5; });
  schedule.restart(t0);
  // The node fails from 100 s to 110 s; a sign of trouble shows at 103 s.
  const auto dead = [](Clock::time_point at) {
    return at >= t0 + seconds(100) && at < t0 + seconds(110);
  };
  const auto checks = checks_over(
      schedule, seconds(200), [&](auto at) { return !dead(at); },
      [](auto at) { return at == t0 + seconds(103); });
  std::vector<int> at;
  for (const auto check : checks) at.push_back(static_cast<int>((check - t0) / seconds(1)));
  // Calm at 30 s and 60 s and 90 s; the sign at 103 s, then one a round while failing, then
  // calm again from the first answer at 110 s.
  const std::vector<int> expected = {30, 60, 90, 103, 104, 105, 106, 107, 108, 109, 110, 140, 170};
  EXPECT_EQ(at, expected);
}

TEST(CheckSchedule, NoCheckStartsWhileOneRunsAndAWeakSignWaitsOutTheQuiet) {
  CheckSchedule schedule([] { return 0.0; });
  schedule.restart(t0);
  schedule.trouble(t0 + seconds(1));
  ASSERT_TRUE(schedule.due(t0 + seconds(1)));
  schedule.started(t0 + seconds(1));
  EXPECT_FALSE(schedule.due(t0 + seconds(5))) << "one check at a time";
  schedule.ended(true, t0 + seconds(5));
  EXPECT_FALSE(schedule.troubled());
  EXPECT_FALSE(schedule.due(t0 + seconds(6)));

  // An upload shows the weak sign every round: it counts only once the quiet has passed.
  schedule.weak_sign(t0 + seconds(6));
  EXPECT_FALSE(schedule.due(t0 + seconds(6)));
  schedule.weak_sign(t0 + seconds(5) + kWeakSignQuiet);
  EXPECT_TRUE(schedule.due(t0 + seconds(5) + kWeakSignQuiet));
  EXPECT_TRUE(schedule.troubled());
}

nlohmann::json connections(uint64_t up, uint64_t down, std::vector<nlohmann::json> list) {
  return {{"uploadTotal", up}, {"downloadTotal", down}, {"connections", list}};
}

nlohmann::json connection(const char* id, uint64_t up, uint64_t down, const char* chain = "proxy") {
  return {{"id", id}, {"upload", up}, {"download", down}, {"chains", {chain}}};
}

TEST(TrafficSigns, AConnectionThatSendsAndGetsNothingBackStallsOnce) {
  TrafficSigns signs;
  EXPECT_FALSE(signs.observe(connections(10, 10, {connection("a", 300, 0)}), t0).stalled);
  EXPECT_FALSE(
      signs.observe(connections(20, 20, {connection("a", 300, 0)}), t0 + seconds(1)).stalled);
  EXPECT_TRUE(
      signs.observe(connections(30, 30, {connection("a", 300, 0)}), t0 + seconds(2)).stalled);
  EXPECT_FALSE(
      signs.observe(connections(40, 40, {connection("a", 300, 0)}), t0 + seconds(9)).stalled)
      << "each connection counts once";

  struct Case {
    const char* what;
    nlohmann::json connection;
  };
  const Case calm[] = {
      {"an answer came back", connection("b", 300, 1)},
      {"nothing sent yet", connection("c", 0, 0)},
      {"not through the node", connection("d", 300, 0, "direct")},
      {"no id", {{"upload", 300}, {"download", 0}, {"chains", {"proxy"}}}},
  };
  for (const auto& c : calm) {
    SCOPED_TRACE(c.what);
    TrafficSigns other;
    for (int s = 0; s < 5; ++s) {
      EXPECT_FALSE(other.observe(connections(5, 5, {c.connection}), t0 + seconds(s)).stalled);
    }
  }
  // A connection that ended and one of the same id later start afresh.
  EXPECT_FALSE(signs.observe(connections(50, 50, {}), t0 + seconds(10)).stalled);
  EXPECT_FALSE(
      signs.observe(connections(60, 60, {connection("a", 1, 0)}), t0 + seconds(11)).stalled);
  EXPECT_TRUE(
      signs.observe(connections(70, 70, {connection("a", 1, 0)}), t0 + seconds(13)).stalled);
}

TEST(TrafficSigns, BytesOutAndNoneBackBetweenTwoReadingsIsSentIntoSilence) {
  TrafficSigns signs;
  EXPECT_FALSE(signs.observe(connections(100, 500, {}), t0).sent_into_silence)
      << "a first reading has nothing to compare with";
  EXPECT_TRUE(signs.observe(connections(200, 500, {}), t0 + seconds(1)).sent_into_silence);
  EXPECT_FALSE(signs.observe(connections(300, 501, {}), t0 + seconds(2)).sent_into_silence);
  EXPECT_FALSE(signs.observe(connections(300, 501, {}), t0 + seconds(3)).sent_into_silence)
      << "an idle connection sends nothing";
  signs.reset();
  EXPECT_FALSE(signs.observe(connections(400, 501, {}), t0 + seconds(4)).sent_into_silence);
  EXPECT_FALSE(signs.observe(nlohmann::json::array(), t0 + seconds(5)).sent_into_silence);
}

}  // namespace
}  // namespace nimbrel
