#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "subscription/node_info.h"

namespace nimbrel {

/// The last node list and the latency each of its nodes gave at its last probe: the order in
/// which failover tries other nodes.
class NodeRanking {
 public:
  /// A new list; latencies already known for its addresses are kept.
  void set_nodes(std::vector<NodeInfo> nodes);
  /// A probe's answer for "host:port" (probe_address); 0 means it did not answer.
  void record(const std::string& address, uint64_t ms);
  /// Up to `count` nodes of the list that answered their last probe, fastest first (the earlier
  /// node on a tie), leaving out `current` itself (by its id), every other node at its address,
  /// and every node the core cannot speak.
  std::vector<NodeInfo> next_fastest(const NodeInfo& current, size_t count) const;

 private:
  std::vector<NodeInfo> nodes_;
  std::map<std::string, uint64_t> latency_;
};

}  // namespace nimbrel
