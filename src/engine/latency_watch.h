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
/// How often LatencyWatch may start a measurement of one target (see latest).
struct MeasurePace {
  std::chrono::milliseconds min_gap{0};
  std::chrono::steady_clock::time_point now{};
};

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
  /// A measurement of `target` is not started again within `min_gap` of its last start, `now`
  /// being the caller's clock: two callers asking each second (the page's poll and the client's
  /// own watch) still measure about once a second.
  uint64_t latest(const std::string& target, Measure measure, const Runner& run,
                  std::chrono::milliseconds first_wait, MeasurePace pace = MeasurePace());

  /// The last figure of `target` and how many of its measurements have ended: a caller that
  /// counts failed checks sees each measurement once, whoever started it.
  struct Reading {
    uint64_t figure = 0;
    uint64_t measured = 0;
  };
  Reading reading(const std::string& target) const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace nimbrel
