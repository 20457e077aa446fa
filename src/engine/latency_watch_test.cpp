#include "engine/latency_watch.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <future>
#include <thread>

namespace nimbrel {
namespace {

using std::chrono::milliseconds;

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
  const auto run = pool.runner();
  LatencyWatch watch;
  int calls = 0;
  auto measure = [&](uint64_t figure) {
    return [&calls, figure] {
      ++calls;
      return figure;
    };
  };
  auto latest = [&](const char* target, uint64_t figure) {
    return watch.latest(target, measure(figure), run, milliseconds(0));
  };

  EXPECT_EQ(latest("tcp hk:443", 40), 0u) << "nothing measured yet";
  EXPECT_EQ(latest("tcp hk:443", 99), 0u);
  ASSERT_EQ(pool.waiting.size(), 1u) << "no second measurement while one runs";
  pool.run_one();
  EXPECT_EQ(latest("tcp hk:443", 55), 40u);
  pool.run_one();
  EXPECT_EQ(latest("tcp hk:443", 0), 55u);
  EXPECT_EQ(calls, 2);

  // Another node: its own figure only, never the old node's.
  EXPECT_EQ(latest("tcp jp:443", 70), 0u);
  ASSERT_EQ(pool.waiting.size(), 2u) << "one measurement per target";
  pool.run_one();  // the old node's last one ends after the switch
  EXPECT_EQ(latest("tcp jp:443", 70), 0u);
  pool.run_one();
  EXPECT_EQ(latest("tcp jp:443", 70), 70u);
}

TEST(LatencyWatch, WithoutARunnerItMeasuresOnTheSpot) {
  LatencyWatch watch;
  EXPECT_EQ(watch.latest(
                "tun", [] { return uint64_t{12}; }, nullptr, milliseconds(0)),
            12u);
  EXPECT_EQ(watch.latest(
                "tun", [] { return uint64_t{13}; }, nullptr, milliseconds(0)),
            13u);
}

TEST(LatencyWatch, TheFirstPollWaitsBrieflyForItsFigureAndNoLonger) {
  LatencyWatch watch;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::thread worker;
  auto on_a_thread = [&](std::function<void()> task) { worker = std::thread(std::move(task)); };

  // A quick measurement: the first answer already carries it.
  EXPECT_EQ(watch.latest(
                "tcp hk:443", [] { return uint64_t{30}; }, on_a_thread, milliseconds(60'000)),
            30u);
  worker.join();
  // A node that drops packets: the answer comes after the short wait, with no figure.
  EXPECT_EQ(watch.latest(
                "tcp dark:443",
                [released] {
                  released.wait();
                  return uint64_t{0};
                },
                on_a_thread, milliseconds(50)),
            0u);
  release.set_value();
  worker.join();
}

}  // namespace
}  // namespace nimbrel
