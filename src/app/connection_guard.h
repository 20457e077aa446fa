#pragma once
// The client's own watch over the connected node, with or without the window: each second it reads
// the core's list of connections (local, free) for signs of trouble, and checks the node through
// the tunnel when the schedule says (check_schedule.h: rarely while all is well, back to back
// after a sign); when the node has died (DeadNodeRule), failover on the command queue, behind
// whatever the user asked before.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "app/app.h"
#include "app/command_queue.h"
#include "engine/check_schedule.h"
#include "engine/failover.h"

namespace nimbrel {

/// Interval of the watch's rounds: its reading of the core's connections, and its fastest checks.
inline constexpr std::chrono::milliseconds kGuardInterval{1000};
/// After a wake or a network change, the wait before the tunnel check is repeated once.
inline constexpr std::chrono::milliseconds kWakeRecheckWait{2000};

class ConnectionGuard {
 public:
  /// Starts watching on a thread of its own, unless `own_thread` is false (tests call
  /// watch_once themselves). `app` and `queue` must outlive the guard.
  ConnectionGuard(App& app, CommandQueue& queue, bool own_thread = true);
  /// As above, with the calm interval's jitter given (a number in [0, 1) per interval).
  ConnectionGuard(App& app, CommandQueue& queue, bool own_thread, std::function<double()> jitter);
  /// Stops the watch; a failover already on the queue still runs there.
  ~ConnectionGuard();
  ConnectionGuard(const ConnectionGuard&) = delete;
  ConnectionGuard& operator=(const ConnectionGuard&) = delete;

  /// The machine woke or its network changed: the tunnel is checked at once, and left when it
  /// fails twice.
  void check_now();
  /// The sign check_now() gives the schedule: checks come fast until one answers.
  void network_changed();

  /// One round of the watch, as its thread runs it; for tests, which drive it with a fake clock.
  void watch_once();
  /// The wake check, as its thread runs it after check_now().
  void check_tunnel_now();

 private:
  void run();
  bool wait_for(std::chrono::milliseconds time);  // false when stopping
  void leave(const NodeInfo& dead);

  App& app_;
  CommandQueue& queue_;
  DeadNodeRule rule_;
  CheckSchedule schedule_;
  TrafficSigns signs_;
  uint64_t seen_checks_ = 0;  // LatencyWatch's count of ended checks, as last read
  uint64_t seen_errors_ = 0;  // the cores' error lines, as last read
  std::optional<NodeInfo> watched_;
  // Shared with a failover waiting on the queue, which may run after the guard is gone.
  std::shared_ptr<std::atomic<bool>> leaving_ = std::make_shared<std::atomic<bool>>(false);
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool check_asked_ = false;
  std::thread thread_;  // last: starts after the members it uses exist
};

}  // namespace nimbrel
