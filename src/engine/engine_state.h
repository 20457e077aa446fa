#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/guarded.h"
#include "engine/child_process.h"
#include "engine/latency_watch.h"
#include "engine/node_ranking.h"
#include "engine/tun_dns.h"
#include "subscription/node_info.h"

namespace nimbrel {

/// The last traffic totals read from the core and when they were read.
struct TrafficSample {
  uint64_t upload = 0;
  uint64_t download = 0;
  std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now();
};

/// The core this client started, and whether the program is closing. One lock for both, so
/// that a connect's core start or proxy switch and quit's stop never pass each other.
struct CoreSlot {
  /// The owned core in system-proxy mode; none in TUN mode, whose elevated core is no child.
  std::unique_ptr<ChildProcess> child;
  /// Set by quit before it stops anything; from then on no core is started and no system proxy
  /// set. Never cleared: the program is ending.
  bool closing = false;
};

/// The client's own changes of the connection: connects (a node or mode switch, a failover) and
/// stops. While one runs, and across one, a failed check of the node says nothing about the node.
struct OwnChanges {
  /// Changes running now.
  int running = 0;
  /// Changes begun and ended so far: a check taken under another count spans a change.
  uint64_t count = 0;
};

/// The connection engine's share of the run-time state. Each field has its own lock; when both
/// are needed, `core` is taken before `current_node`.
struct EngineState {
  Guarded<CoreSlot> core;
  Guarded<std::optional<NodeInfo>> current_node;
  Guarded<TrafficSample> traffic;
  Guarded<bool> tun_mode{false};
  /// The resolvers a TUN connect writes into the core's configuration.
  Guarded<TunDns> tun_dns;
  /// The controller secret written into the running core's config.json; never logged or shown.
  Guarded<std::string> controller_secret;
  Guarded<OwnChanges> own_changes;
  /// The status poll's latency figures (locks itself).
  LatencyWatch latency;
  /// The last node list and its probes' answers: where failover looks for another node.
  Guarded<NodeRanking> ranking;
};

}  // namespace nimbrel
