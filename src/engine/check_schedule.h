#pragma once
// When the connected node is checked through the tunnel. Each check is a real request through the
// node (data on the user's meter, and a pattern an observer could spot), so while it answers and
// its connections flow it is checked rarely, at a jittered interval; a sign of trouble (a failed
// check, connections through it that send and get nothing back, a network change) makes the
// checks come back to back until one answers.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

namespace nimbrel {

/// The calm interval between two checks falls in this range.
inline constexpr std::chrono::seconds kCalmCheckMin{20};
inline constexpr std::chrono::seconds kCalmCheckMax{40};
/// A connection through the node that has sent and got nothing back for this long has stalled.
inline constexpr std::chrono::milliseconds kStalledAfter{2000};
/// A weak sign (the totals: bytes sent and none received between two readings, which a plain
/// upload shows too; an error line in the core's output, which any site that fails gives) counts
/// only this long after the last answered check.
inline constexpr std::chrono::seconds kWeakSignQuiet{3};

class CheckSchedule {
 public:
  using Clock = std::chrono::steady_clock;
  /// `jitter` answers a number in [0, 1): where in the calm range the next check falls.
  explicit CheckSchedule(std::function<double()> jitter);

  /// A connection was proven at `now`: the next check is a calm interval away.
  void restart(Clock::time_point now);
  /// A sign of trouble: the next check is due at once, and the ones after it until one answers.
  void trouble(Clock::time_point now);
  /// A sign that an upload alone also gives: trouble unless a check answered within
  /// kWeakSignQuiet.
  void weak_sign(Clock::time_point now);
  /// A check began at `now`; none is due until it has ended.
  void started(Clock::time_point now);
  /// The check ended: an answer makes the checks calm again, a failure is itself trouble.
  void ended(bool answered, Clock::time_point now);
  /// Whether a check should start now.
  bool due(Clock::time_point now) const;
  /// Whether a sign of trouble is being looked into.
  bool troubled() const { return troubled_; }

 private:
  void calm(Clock::time_point now);

  std::function<double()> jitter_;
  Clock::time_point next_{};
  Clock::time_point last_answer_{};
  bool answered_once_ = false;
  bool troubled_ = false;
  bool running_ = false;
};

/// Signs of trouble in the controller's /connections answers.
class TrafficSigns {
 public:
  using Clock = std::chrono::steady_clock;
  struct Reading {
    /// A connection through the node ("proxy" among its chains) has sent bytes and got none back
    /// for kStalledAfter; each connection counts once. A node that accepts and holds shows it.
    bool stalled = false;
    /// The totals: bytes went out and none came back since the last reading. A node that resets
    /// every connection shows it (they end too soon to be listed), and so does a plain upload.
    bool sent_into_silence = false;
  };
  /// A new connection: nothing seen so far counts.
  void reset();
  /// One reading of /connections at `now`.
  Reading observe(const nlohmann::json& connections, Clock::time_point now);

 private:
  struct Silent {
    Clock::time_point since;
    bool counted = false;
  };
  std::map<std::string, Silent> silent_;  // by connection id: sent, nothing back yet
  bool have_totals_ = false;
  uint64_t upload_ = 0;
  uint64_t download_ = 0;
};

}  // namespace nimbrel
