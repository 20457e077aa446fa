#pragma once
// The end of the desktop program, in one order on every desktop: each shell brings only its way
// of ending its event loop and what it must release before the process goes.

#include <atomic>
#include <functional>
#include <string>

#include "app/app.h"
#include "app/command_queue.h"

namespace nimbrel {

/// The connection log's line, before the reason, when the program ends with a core still running.
inline constexpr char kCoreSurvivedQuitLine[] = "quit: the core still runs: ";

/// Ends the process at once with `status`, output flushed; no destructor and no exit handler runs
/// (a command thread still inside a download would otherwise be waited for).
[[noreturn]] void leave_at_once(int status);

/// What a desktop shell brings to the program's end.
struct DesktopEnd {
  /// Asks the event loop to end; false when the loop cannot take the request (its window is gone).
  std::function<bool()> end_loop = {};
  /// What must not outlive the process however it ends (the tray icon, the instance socket); run
  /// before the process ends without its loop or without waiting for a running command.
  std::function<void()> release = {};
  /// Ends the process at once; tests stand in for it.
  std::function<void(int status)> leave = leave_at_once;
  /// Tells the user, outside the window, something they must know before the program goes (a
  /// desktop notification); none where the desktop has no way.
  std::function<void(const std::string& text)> warn = {};
};

class ProgramEnd {
 public:
  ProgramEnd(App& app, const CommandQueue& queue, DesktopEnd desktop);
  ProgramEnd(const ProgramEnd&) = delete;
  ProgramEnd& operator=(const ProgramEnd&) = delete;

  /// "退出" (the tray's item, a termination signal): the connection is stopped at once on the
  /// calling thread (the engine marked closing, so that a connect still running starts no core and
  /// sets no proxy after it; the system proxy switched off when it is ours, the cores stopped),
  /// beside any command still running — a download waiting for its time limit is not waited for —
  /// and then the event loop is asked to end. Should the loop not take the request, the process
  /// ends at once with 0 after `release`. Only the first call acts (a second signal while the loop
  /// ends). A core that outlives the stop (its elevated kill declined or unanswered in its time)
  /// is said: a line in the connection log and `warn`, before the program goes on ending.
  void quit();

  /// The session is ending and the system ends the process itself once told: the connection is
  /// stopped at once, as by quit, and a surviving core said as quit says it; the loop is the
  /// system's to end.
  void stop_for_session_end();

  /// After the event loop, with the program's exit status. A command still running is not waited
  /// for: `release`, then the process ends here with `status`. Otherwise `status` comes back, for
  /// the caller to return.
  int leave(int status);

 private:
  void stop();

  App& app_;
  const CommandQueue& queue_;
  DesktopEnd desktop_;
  std::atomic<bool> quitting_{false};
};

}  // namespace nimbrel
