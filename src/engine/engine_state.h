#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/guarded.h"
#include "engine/child_process.h"
#include "engine/latency_watch.h"
#include "subscription/node_info.h"

namespace nimbrel {

/// The last traffic totals read from the core and when they were read.
struct TrafficSample {
  uint64_t upload = 0;
  uint64_t download = 0;
  std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now();
};

/// The connection engine's share of the run-time state. Each field has its own lock; when both
/// are needed, `core_child` is taken before `current_node`.
struct EngineState {
  Guarded<std::unique_ptr<ChildProcess>> core_child;
  Guarded<std::optional<NodeInfo>> current_node;
  Guarded<TrafficSample> traffic;
  Guarded<bool> tun_mode{false};
  /// The controller secret written into the running core's config.json; never logged or shown.
  Guarded<std::string> controller_secret;
  /// The status poll's latency figures (locks itself).
  LatencyWatch latency;
};

}  // namespace nimbrel
