/*
 * Checks the pool's concurrency limit, its survival of a throwing task and its dropping of queued
 * work on destruction. Tasks block on a shared future, which lets a test hold workers busy while
 * it looks at the counters; bounded polling keeps a failure from hanging in those loops.
 */
#include "common/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace nimbrel {
namespace {

TEST(WorkerPool, RunsUpToItsSizeAtOnceAndTheRestAsWorkersFree) {
  constexpr int kSize = 4;
  WorkerPool pool(kSize);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> running{0}, peak{0}, finished{0};
  for (int i = 0; i < 3 * kSize; ++i) {
    pool.post([&, released] {
      const int now = ++running;
      // Raises peak to now without a lock: a failed exchange reloads seen, and the loop ends once
      // peak is at least now.
      for (int seen = peak; now > seen && !peak.compare_exchange_weak(seen, now);) {
      }
      released.wait();
      --running;
      ++finished;
    });
  }
  // Every worker is held: exactly kSize tasks started, the others wait.
  for (int i = 0; i < 2000 && running < kSize; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Gives a fifth task time to start, should the limit not hold.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(running.load(), kSize);
  // 4 running plus 8 queued make 12.
  EXPECT_EQ(pool.unfinished(), 3u * kSize);
  release.set_value();
  for (int i = 0; i < 5000 && pool.unfinished() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(finished.load(), 3 * kSize);
  EXPECT_EQ(peak.load(), kSize);
  EXPECT_EQ(pool.unfinished(), 0u);
}

TEST(WorkerPool, AThrowingTaskKeepsTheWorkerAndDestructionDropsWaitingTasks) {
  std::atomic<int> ran{0};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Declared outside the block so that it outlives the pool and can be joined afterwards.
  std::thread releaser;
  {
    WorkerPool pool(1);
    // Throws an int, which a handler for std::exception alone would let through.
    pool.post([] { throw 1; });
    pool.post([&] { ++ran; });
    pool.post([&, released] {
      ++ran;
      released.wait();
    });
    // Once ran is 2, the only worker is inside the blocking task, so everything posted next has to
    // queue.
    for (int i = 0; i < 5000 && ran < 2; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (int i = 0; i < 5; ++i) pool.post([&] { ran += 100; });  // never started
    // Released only once the pool is being destroyed, so the waiting tasks are dropped rather
    // than picked up by the freed worker.
    releaser = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      release.set_value();
    });
  }
  releaser.join();
  // One from each counting task; a single dropped task that ran would have added 100.
  EXPECT_EQ(ran.load(), 2);
}

}  // namespace
}  // namespace nimbrel
