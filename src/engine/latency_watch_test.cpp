#include "engine/latency_watch.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>

namespace nimbrel {
namespace {

// Measurements wait here until the test runs them.
struct ManualRunner {
  std::deque<std::function<void()>> waiting;
  LatencyWatch::Runner runner() {
    return [this](std::function<void()> task) { waiting.push_back(std::move(task)); };
  }
  void run_one() {
    auto task = std::move(waiting.front());
    waiting.pop_front();
    task();
  }
};

TEST(LatencyWatch, ReportsTheLastFigureOfItsTargetAndMeasuresOneAtATime) {
  ManualRunner pool;
  LatencyWatch watch(pool.runner());
  int calls = 0;
  auto measure = [&](uint64_t figure) {
    return [&calls, figure] {
      ++calls;
      return figure;
    };
  };

  EXPECT_EQ(watch.latest("tcp hk:443", measure(40)), 0u) << "nothing measured yet";
  EXPECT_EQ(watch.latest("tcp hk:443", measure(99)), 0u);
  ASSERT_EQ(pool.waiting.size(), 1u) << "no second measurement while one runs";
  pool.run_one();
  EXPECT_EQ(watch.latest("tcp hk:443", measure(55)), 40u);
  pool.run_one();
  EXPECT_EQ(watch.latest("tcp hk:443", measure(0)), 55u);
  EXPECT_EQ(calls, 2);

  // Another node: its own figure only, never the old node's.
  EXPECT_EQ(watch.latest("tcp jp:443", measure(70)), 0u);
  ASSERT_EQ(pool.waiting.size(), 2u) << "one measurement per target";
  pool.run_one();  // the old node's last one ends after the switch
  EXPECT_EQ(watch.latest("tcp jp:443", measure(70)), 0u);
  pool.run_one();
  EXPECT_EQ(watch.latest("tcp jp:443", measure(70)), 70u);
}

TEST(LatencyWatch, RefreshStartsAMeasurementAheadOfTheFirstPoll) {
  ManualRunner pool;
  LatencyWatch watch(pool.runner());
  watch.refresh("tun hk:443", [] { return uint64_t{12}; });
  pool.run_one();
  EXPECT_EQ(watch.latest("tun hk:443", [] { return uint64_t{0}; }), 12u);
}

}  // namespace
}  // namespace nimbrel
