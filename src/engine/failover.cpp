/*
 * Replaces a node whose tunnel fails with another from the ranking, either while connecting or
 * after the connected node stops answering. DeadNodeRule turns numbered check results and stalls
 * into a verdict and reads no clock itself, since callers pass the time in. Both failover
 * functions take candidates from the shared ranking and hand them one by one to connect_node, and
 * the first success ends the search. leave_dead_node measures them afresh beforehand and compares
 * the current node before and after, because that state can change while it waits.
 */
#include "engine/failover.h"

#include <algorithm>
#include <future>
#include <memory>

#include "engine/connection.h"
#include "subscription/tcp_probe.h"

namespace nimbrel {

std::string switched_node_text(const std::string& dead, const std::string& next) {
  return "节点 " + dead + " 无响应，已切换到 " + next;
}

std::string node_not_answering_text(const std::string& dead) {
  return "节点 " + dead + " 无响应，请选择其他节点";
}

std::string switch_failed_text(const std::string& dead, const std::string& reason) {
  return "节点 " + dead + " 无响应，切换失败：" + reason;
}

// last_number_ is left alone, so a check counted before the restart is still ignored when it is
// read again afterwards.
void DeadNodeRule::restart(Clock::time_point now) {
  last_good_ = now;
  failures_ = 0;
  stalled_ = false;
  settled_ = false;
}

void DeadNodeRule::stalled() { stalled_ = true; }

void DeadNodeRule::observe(uint64_t number, bool answered, Clock::time_point now) {
  // last_number_ starts at 0, so a reading numbered 0 on a new rule is dropped too.
  if (number == last_number_) return;
  last_number_ = number;
  if (answered) {
    restart(now);
    return;
  }
  ++failures_;
}

bool DeadNodeRule::dead(Clock::time_point now) const {
  // A stall stands in for one failed check only: last good at 0 s, one failure at 3 s and a stall
  // give a death at 5 s, while a stall without a failed check gives none.
  const bool enough = failures_ >= kDeadChecks || (failures_ >= 1 && stalled_);
  return !settled_ && enough && now - last_good_ >= kDeadAfter;
}

void DeadNodeRule::settle() { settled_ = true; }

namespace {

bool is_tunnel_failure(const std::string& error) { return error == kTunnelFailedText; }

struct Probed {
  NodeInfo node;
  uint64_t ms = 0;
};

// All at once beside the queue, so that a dark candidate costs its time limit once, not once per
// candidate.
std::vector<Probed> probe_candidates(EngineContext engine, const std::vector<NodeInfo>& nodes) {
  std::vector<Probed> out;
  std::vector<std::future<uint64_t>> answers;
  for (const NodeInfo& node : nodes) {
    const auto probe = node_probe(engine.services, node);
    if (!probe) {
      // No way to measure this kind here: it counts as not answering.
      std::promise<uint64_t> none;
      none.set_value(0);
      answers.push_back(none.get_future());
      continue;
    }
    // A packaged_task can only be moved; the shared pointer makes the closure below copyable and
    // keeps the task alive until it has run.
    auto task = std::make_shared<std::packaged_task<uint64_t()>>(
        [probe, address = probe_address(node.server, node.port)] { return probe(address); });
    answers.push_back(task->get_future());
    if (engine.services.run_beside) {
      engine.services.run_beside([task] { (*task)(); });
    } else {
      (*task)();
    }
  }
  for (size_t i = 0; i < nodes.size(); ++i) {
    // Waits for this probe before the ranking is locked, so the lock is not held meanwhile. A 0 is
    // recorded as well, which keeps the node out of later candidate lists.
    const uint64_t ms = answers[i].get();
    engine.state.ranking.lock()->record(probe_address(nodes[i].server, nodes[i].port), ms);
    if (ms > 0) out.push_back({nodes[i], ms});
  }
  // Stable, so candidates with equal times keep their ranking order.
  std::stable_sort(out.begin(), out.end(),
                   [](const Probed& a, const Probed& b) { return a.ms < b.ms; });
  return out;
}

bool still_on(EngineContext engine, const NodeInfo& node) {
  const std::optional<NodeInfo> current = *engine.state.current_node.lock();
  return current && node_id(*current) == node_id(node);
}

}  // namespace

Result<NodeInfo> connect_with_failover(EngineContext engine, const NodeInfo& node,
                                       bool picked_automatically, const FailoverNotice& notice) {
  Status first = connect_node(engine, node);
  if (first) return node;
  if (!picked_automatically || !is_tunnel_failure(first.error())) return Error{first.error()};
  // The list is copied out and the lock released before connect_node runs.
  const auto next = engine.state.ranking.lock()->next_fastest(node, kConnectFailoverTries);
  for (const NodeInfo& candidate : next) {
    if (engine.state.core.lock()->closing) break;
    notice(kTryingNextNodeText + candidate.name);
    if (connect_node(engine, candidate)) return candidate;
  }
  return Error{first.error()};
}

std::optional<NodeInfo> leave_dead_node(EngineContext engine, const NodeInfo& dead,
                                        bool switch_allowed, const FailoverNotice& notice) {
  if (!still_on(engine, dead)) return std::nullopt;
  log_connection_line(engine.services, "node not answering: " + node_log_form(dead));
  const auto tell = [&](const std::string& text) {
    log_connection_line(engine.services, text);
    notice(text);
  };
  if (!switch_allowed) {
    tell(node_not_answering_text(dead.name));
    return std::nullopt;
  }
  const auto candidates = engine.state.ranking.lock()->next_fastest(dead, kDeadNodeCandidates);
  const auto answered = probe_candidates(engine, candidates);
  // The user may have disconnected or chosen another node while the candidates were probed.
  if (!still_on(engine, dead)) return std::nullopt;
  if (answered.empty()) {
    tell(node_not_answering_text(dead.name));
    return std::nullopt;
  }
  // Keeps the failure of the last candidate tried; earlier ones are overwritten.
  std::string reason;
  for (const Probed& candidate : answered) {
    if (engine.state.core.lock()->closing) return std::nullopt;
    if (auto connected = connect_node(engine, candidate.node); !connected) {
      reason = connected.error();
      continue;
    }
    tell(switched_node_text(dead.name, candidate.node.name));
    return candidate.node;
  }
  tell(switch_failed_text(dead.name, reason));
  return std::nullopt;
}

}  // namespace nimbrel
