#include "engine/latency_watch.h"

#include <mutex>
#include <set>
#include <utility>

namespace nimbrel {

struct LatencyWatch::Shared {
  std::mutex mutex;
  std::string target;  // whose figure `figure` is
  uint64_t figure = 0;
  std::set<std::string> running;
};

LatencyWatch::LatencyWatch(Runner runner)
    : runner_(std::move(runner)), shared_(std::make_shared<Shared>()) {}

uint64_t LatencyWatch::latest(const std::string& target, Measure measure) {
  // Started first: a runner that measures on the spot makes this the fresh figure.
  start(target, std::move(measure));
  std::lock_guard lock(shared_->mutex);
  return shared_->target == target ? shared_->figure : 0;
}

void LatencyWatch::refresh(const std::string& target, Measure measure) {
  start(target, std::move(measure));
}

void LatencyWatch::start(const std::string& target, Measure measure) {
  {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->running.insert(target).second) return;
  }
  // The task keeps the shared record alive: it may end after the watch.
  runner_([shared = shared_, target, measure = std::move(measure)] {
    uint64_t figure = 0;
    try {
      figure = measure();
    } catch (...) {
      figure = 0;  // a failed measurement is no connection, as the probe itself reports
    }
    std::lock_guard lock(shared->mutex);
    shared->target = target;
    shared->figure = figure;
    shared->running.erase(target);
  });
}

}  // namespace nimbrel
