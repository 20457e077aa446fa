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
  std::set<std::string> running;
};

LatencyWatch::LatencyWatch() : shared_(std::make_shared<Shared>()) {}

uint64_t LatencyWatch::latest(const std::string& target, Measure measure, const Runner& run,
                              std::chrono::milliseconds first_wait) {
  bool start = false;
  {
    std::lock_guard lock(shared_->mutex);
    start = shared_->running.insert(target).second;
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
        shared->target = target;
        shared->figure = figure;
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

}  // namespace nimbrel
