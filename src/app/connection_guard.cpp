#include "app/connection_guard.h"

#include <random>

#include "app/client_settings.h"
#include "app/tray_status.h"
#include "engine/connection.h"
#include "engine/status_monitor.h"

namespace nimbrel {
namespace {

// Where in the calm range each next check falls: not a clock an observer could set theirs by.
std::function<double()> calm_jitter() {
  auto engine = std::make_shared<std::mt19937>(std::random_device{}());
  return [engine] { return std::uniform_real_distribution<double>(0.0, 1.0)(*engine); };
}

}  // namespace

ConnectionGuard::ConnectionGuard(App& app, CommandQueue& queue, bool own_thread)
    : ConnectionGuard(app, queue, own_thread, calm_jitter()) {}

ConnectionGuard::ConnectionGuard(App& app, CommandQueue& queue, bool own_thread,
                                 std::function<double()> jitter)
    : app_(app), queue_(queue), schedule_(std::move(jitter)) {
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
      network_changed();
      check_tunnel_now();
    } else {
      watch_once();
    }
  }
}

namespace {

// The controller's list of connections, for the signs of trouble in it; nothing when it cannot
// be read.
std::optional<nlohmann::json> read_connections(EngineContext engine) {
  if (!engine.services.http) return std::nullopt;
  HttpRequest request = controller_request(engine, "/connections");
  request.headers.insert(request.headers.begin(), {"Accept", "application/json"});
  auto response = engine.services.http(request);
  if (!response || !error_for_status(*response)) return std::nullopt;
  auto body = nlohmann::json::parse(response->body, nullptr, false);
  if (body.is_discarded()) return std::nullopt;
  return body;
}

}  // namespace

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
    schedule_.restart(now);
    signs_.reset();
    if (app_.services.cores.error_count) seen_errors_ = app_.services.cores.error_count();
    seen_checks_ = app_.state.latency.reading(node_check(engine, *node, true)->target).measured;
  }
  const bool tun = *app_.state.tun_mode.lock();
  // A core that ended is the status poll's to notice; a node is judged only through a live core.
  if (!core_alive(engine, tun)) return;
  auto check = node_check(engine, *node, true);
  if (!check) return;

  // The controller is local: reading it each round costs the user's meter nothing.
  if (const auto connections = read_connections(engine)) {
    const auto sign = signs_.observe(*connections, now);
    if (sign.stalled) {
      rule_.stalled();
      schedule_.trouble(now);
    }
    if (sign.sent_into_silence) schedule_.weak_sign(now);
  }
  // A node that refuses or resets shows here: such connections end too soon to be listed.
  if (app_.services.cores.error_count) {
    const uint64_t errors = app_.services.cores.error_count();
    if (errors > seen_errors_) schedule_.weak_sign(now);
    seen_errors_ = errors;
  }
  const auto reading = app_.state.latency.reading(check->target);
  if (reading.measured != seen_checks_) {
    seen_checks_ = reading.measured;
    schedule_.ended(reading.figure > 0, now);
  }
  rule_.observe(reading.measured, reading.figure > 0, now);
  if (reading.figure > 0) app_.state.kept_dead_node.lock()->reset();
  if (rule_.dead(now)) {
    rule_.settle();
    leave(*node);
    return;
  }
  if (schedule_.due(now)) {
    schedule_.started(now);
    app_.state.latency.latest(check->target, std::move(check->measure), app_.services.run_beside,
                              std::chrono::milliseconds(0), {std::chrono::milliseconds(0), now});
    // Measured on the spot (no runner): its outcome counts this round.
    const auto after = app_.state.latency.reading(check->target);
    if (after.measured != seen_checks_) {
      seen_checks_ = after.measured;
      schedule_.ended(after.figure > 0, now);
      rule_.observe(after.measured, after.figure > 0, now);
      if (rule_.dead(now)) {
        rule_.settle();
        leave(*node);
      }
    }
  }
}

void ConnectionGuard::network_changed() { schedule_.trouble(app_.services.clock.now()); }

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
