#include "engine/node_ranking.h"

#include <algorithm>

#include "subscription/tcp_probe.h"

namespace nimbrel {

void NodeRanking::set_nodes(std::vector<NodeInfo> nodes) { nodes_ = std::move(nodes); }

void NodeRanking::record(const std::string& address, uint64_t ms) { latency_[address] = ms; }

std::vector<NodeInfo> NodeRanking::next_fastest(const NodeInfo& current, size_t count) const {
  const std::string skip = node_id(current);
  // Another node at the dead one's address is no way out of it, whatever its id.
  const std::string dead_address = probe_address(current.server, current.port);
  struct Ranked {
    uint64_t ms;
    size_t index;
  };
  std::vector<Ranked> answered;
  for (size_t i = 0; i < nodes_.size(); ++i) {
    if (!nodes_[i].unsupported.empty() || node_id(nodes_[i]) == skip) continue;
    const std::string address = probe_address(nodes_[i].server, nodes_[i].port);
    if (address == dead_address) continue;
    const auto it = latency_.find(address);
    if (it != latency_.end() && it->second > 0) answered.push_back({it->second, i});
  }
  std::stable_sort(answered.begin(), answered.end(),
                   [](const Ranked& a, const Ranked& b) { return a.ms < b.ms; });
  std::vector<NodeInfo> out;
  for (size_t i = 0; i < answered.size() && out.size() < count; ++i) {
    out.push_back(nodes_[answered[i].index]);
  }
  return out;
}

}  // namespace nimbrel
