#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace nimbrel {

/// The connected node's latency, measured beside the command queue: `status` reports the last
/// figure at once and asks for the next, so a node that drops packets (a probe that waits out its
/// 3 s) never holds a command.
class LatencyWatch {
 public:
  using Measure = std::function<uint64_t()>;
  /// Runs one measurement somewhere other than the calling thread.
  using Runner = std::function<void(std::function<void()>)>;

  explicit LatencyWatch(Runner runner);

  /// Unless a measurement of `target` is already running, starts the next one with `measure`;
  /// then answers the last figure measured for `target` (0 before its first one). A figure of
  /// another target (the node or the mode changed) is never reported.
  uint64_t latest(const std::string& target, Measure measure);

  /// Starts a measurement of `target` now, so that the first `latest` after a connect already
  /// has a figure.
  void refresh(const std::string& target, Measure measure);

 private:
  struct Shared;
  void start(const std::string& target, Measure measure);

  Runner runner_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace nimbrel
