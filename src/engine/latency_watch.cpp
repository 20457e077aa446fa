#include "engine/latency_watch.h"

#include <condition_variable>
#include <mutex>
#include <set>
#include <utility>

namespace nimbrel {

struct LatencyWatch::Shared {
  std::mutex mutex;
  std::condition_variable measured;
  std::string target;  // whose figure `figure` is
  uint64_t figure = 0;
  uint64_t finished = 0;  // measurements of `target`, since it became the target
  std::set<std::string> running;
  std::string last_started;
  std::chrono::steady_clock::time_point last_start;
};

LatencyWatch::LatencyWatch() : shared_(std::make_shared<Shared>()) {}

uint64_t LatencyWatch::latest(const std::string& target, Measure measure, const Runner& run,
                              std::chrono::milliseconds first_wait, MeasurePace pace) {
  bool start = false;
  {
    std::lock_guard lock(shared_->mutex);
    const bool too_soon =
        shared_->last_started == target && pace.now - shared_->last_start < pace.min_gap;
    start = !too_soon && shared_->running.insert(target).second;
    if (start) {
      shared_->last_started = target;
      shared_->last_start = pace.now;
    }
  }
  if (start) {
    // The task keeps the shared record alive: it may end after the watch.
    auto task = [shared = shared_, target, measure = std::move(measure)] {
      uint64_t figure = 0;
      try {
        figure = measure();
      } catch (...) {
        figure = 0;  // as the probes report any failure
      }
      {
        std::lock_guard lock(shared->mutex);
        if (shared->target != target) shared->finished = 0;
        shared->target = target;
        shared->figure = figure;
        ++shared->finished;
        shared->running.erase(target);
      }
      shared->measured.notify_all();
    };
    if (run) {
      run(std::move(task));
    } else {
      task();
    }
  }
  std::unique_lock lock(shared_->mutex);
  if (shared_->target != target) {
    shared_->measured.wait_for(lock, first_wait, [&] {
      return shared_->target == target || !shared_->running.contains(target);
    });
  }
  return shared_->target == target ? shared_->figure : 0;
}

LatencyWatch::Reading LatencyWatch::reading(const std::string& target) const {
  std::lock_guard lock(shared_->mutex);
  if (shared_->target != target) return {};
  return {shared_->figure, shared_->finished};
}

}  // namespace nimbrel
