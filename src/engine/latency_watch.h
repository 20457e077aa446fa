#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace nimbrel {

/// The connected node's latency, measured beside the command queue: `status` reports the last
/// figure and asks for the next, so a node that drops packets (a probe that waits out its 3 s)
/// never holds a command.
class LatencyWatch {
 public:
  using Measure = std::function<uint64_t()>;
  /// Runs a task somewhere other than the calling thread; empty runs it on the spot.
  using Runner = std::function<void(std::function<void()>)>;

  LatencyWatch();

  /// Unless a measurement of `target` is already running, starts the next one with `measure`
  /// through `run`. Answers the last figure measured for `target`; when there is none yet (the
  /// first poll of a connection), waits up to `first_wait` for the running one, else 0. A figure
  /// of another target (the node or the mode changed) is never reported.
  uint64_t latest(const std::string& target, Measure measure, const Runner& run,
                  std::chrono::milliseconds first_wait);

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace nimbrel
