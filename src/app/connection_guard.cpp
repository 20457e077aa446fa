#include "app/connection_guard.h"

#include "app/client_settings.h"
#include "app/tray_status.h"
#include "engine/connection.h"
#include "engine/status_monitor.h"

namespace nimbrel {
ConnectionGuard::ConnectionGuard(App& app, CommandQueue& queue, bool own_thread)
    : app_(app), queue_(queue) {
  if (own_thread) thread_ = std::thread([this] { run(); });
}

ConnectionGuard::~ConnectionGuard() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void ConnectionGuard::check_now() {
  {
    std::lock_guard lock(mutex_);
    check_asked_ = true;
  }
  wake_.notify_all();
}

bool ConnectionGuard::wait_for(std::chrono::milliseconds time) {
  std::unique_lock lock(mutex_);
  wake_.wait_for(lock, time, [this] { return stopping_ || check_asked_; });
  return !stopping_;
}

void ConnectionGuard::run() {
  while (wait_for(kGuardInterval)) {
    bool asked = false;
    {
      std::lock_guard lock(mutex_);
      asked = std::exchange(check_asked_, false);
    }
    if (asked) {
      check_tunnel_now();
    } else {
      watch_once();
    }
  }
}

void ConnectionGuard::watch_once() {
  const EngineContext engine = app_.engine();
  const auto now = app_.services.clock.now();
  const std::optional<NodeInfo> node = *app_.state.current_node.lock();
  if (!node) {
    watched_.reset();
    return;
  }
  if (!watched_ || node_id(*watched_) != node_id(*node)) {
    watched_ = node;
    rule_.restart(now);
    app_.state.kept_dead_node.lock()->reset();
  }
  const bool tun = *app_.state.tun_mode.lock();
  // A core that ended is the status poll's to notice; a node is judged only through a live core.
  if (!core_alive(engine, tun)) return;
  auto check = node_check(engine, *node, true, tun);
  if (!check) return;
  app_.state.latency.latest(check->target, std::move(check->measure), app_.services.run_beside,
                            std::chrono::milliseconds(0), {kCheckGap, now});
  const auto reading = app_.state.latency.reading(check->target);
  rule_.observe(reading.measured, reading.figure > 0, now);
  if (reading.figure > 0) app_.state.kept_dead_node.lock()->reset();
  if (rule_.dead(now)) {
    rule_.settle();
    leave(*node);
  }
}

void ConnectionGuard::check_tunnel_now() {
  const EngineContext engine = app_.engine();
  const std::optional<NodeInfo> node = *app_.state.current_node.lock();
  if (!node || !core_alive(engine, *app_.state.tun_mode.lock())) return;
  if (controller_delay_probe(engine).ok) return;
  // The network may still be coming up after a wake: one more look before leaving the node.
  if (!wait_for(kWakeRecheckWait)) return;
  if (controller_delay_probe(engine).ok) return;
  const std::optional<NodeInfo> now_on = *app_.state.current_node.lock();
  if (now_on && node_id(*now_on) == node_id(*node)) leave(*node);
}

void ConnectionGuard::leave(const NodeInfo& dead) {
  // One failover at a time: a second verdict while one waits on the queue adds nothing.
  if (leaving_->exchange(true)) return;
  queue_.post([&app = app_, leaving = leaving_, dead] {
    // The tray says it too: with the window hidden it is all the user sees.
    const auto notice = [&app](const std::string& text) {
      post_notice(app, text);
      show_tray_notice(app, text);
    };
    const auto moved = leave_dead_node(app.engine(), dead, auto_switch_enabled(app), notice);
    if (!moved && *app.state.current_node.lock() == dead) *app.state.kept_dead_node.lock() = dead;
    leaving->store(false);
  });
}

}  // namespace nimbrel
