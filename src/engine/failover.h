#pragma once
// Leaving a node that stopped working: at connect, the next fastest nodes of the last probe round
// after an automatically picked one fails its tunnel check; while connected, the next few of them
// after the connected node stops answering. Nodes the user is not on are probed only then.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "engine/engine_context.h"
#include "engine/node_ranking.h"
#include "subscription/node_info.h"

namespace nimbrel {

/// Nodes tried after an automatically picked node fails at connect.
inline constexpr size_t kConnectFailoverTries = 2;
/// Nodes probed again when the connected node has died.
inline constexpr size_t kDeadNodeCandidates = 3;
/// A node is dead when its checks have failed, at least kDeadChecks of them one after another (or
/// one, while connections through it stall), for this long since its last good one: one lost
/// check alone is no death.
inline constexpr std::chrono::seconds kDeadAfter{5};
inline constexpr int kDeadChecks = 2;

inline constexpr char kTryingNextNodeText[] = "正在尝试下一个节点：";
/// "节点 A 无响应，已切换到 B".
std::string switched_node_text(const std::string& dead, const std::string& next);
/// The connected node stopped answering and the client did not switch: the user chooses.
std::string node_not_answering_text(const std::string& dead);
/// Every candidate answered its probe but none carried a proven tunnel; the reason follows.
std::string switch_failed_text(const std::string& dead, const std::string& reason);

/// The connected node's checks, one at a time, and whether they say it died.
class DeadNodeRule {
 public:
  using Clock = std::chrono::steady_clock;
  /// A connection was proven at `now`; counting starts again.
  void restart(Clock::time_point now);
  /// The outcome of the check numbered `number` (LatencyWatch's count); a number seen before is
  /// ignored, so a check is counted once however often it is read.
  void observe(uint64_t number, bool answered, Clock::time_point now);
  /// Connections through the node stalled (TrafficSigns): the user's own traffic failing counts
  /// as one failed check beside the real ones, until a check answers.
  void stalled();
  /// True once the node is dead, and until restart() or a check that answers.
  bool dead(Clock::time_point now) const;
  /// After the death was acted on, whatever came of it: no more verdicts until the node answers
  /// again, so the other nodes are never probed over and over.
  void settle();

 private:
  Clock::time_point last_good_{};
  uint64_t last_number_ = 0;
  int failures_ = 0;
  bool stalled_ = false;
  bool settled_ = false;
};

/// Announces what failover does, for the page and the tray.
using FailoverNotice = std::function<void(const std::string& text)>;

/// Connects through `node` (connect_node). When it was picked automatically and its tunnel check
/// fails, the next fastest nodes of the ranking are tried, kConnectFailoverTries at most, each
/// announced first. Answers the node that connected; the first node's failure when none did.
Result<NodeInfo> connect_with_failover(EngineContext engine, const NodeInfo& node,
                                       bool picked_automatically, const FailoverNotice& notice);

/// The connected node `dead` stopped answering: unless the user has since left it, and when
/// `switch_allowed`, the next kDeadNodeCandidates of the ranking are probed, and the fastest that
/// answers is connected and proven (then the next one, and so on). Every outcome is announced
/// and logged. With no answering candidate, or switching off, the connection is left as it is.
/// Answers the node switched to, if any.
std::optional<NodeInfo> leave_dead_node(EngineContext engine, const NodeInfo& dead,
                                        bool switch_allowed, const FailoverNotice& notice);

}  // namespace nimbrel
