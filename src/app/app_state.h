#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/tray_handle.h"
#include "common/guarded.h"
#include "engine/engine_state.h"

namespace nimbrel {

/// A line the tray shows in place of its status for a while: what the client did by itself.
struct TrayNotice {
  std::string text;
  std::chrono::steady_clock::time_point until{};
};

/// The one shared run-time record: the engine's fields and the tray. Each field has its own lock;
/// `status` holds `tray_menu` while it rewrites the tray.
struct AppState : EngineState {
  Guarded<std::shared_ptr<TrayHandle>> tray_menu;
  /// What the client did on its own (failover), until the page takes it; the oldest go first
  /// when nobody reads them.
  Guarded<std::deque<std::string>> notices;
  Guarded<TrayNotice> tray_notice;
  /// A connected node that stopped answering and that the client stays on (no other node
  /// answered, or it does not switch by itself): no switch is under way for it.
  Guarded<std::optional<NodeInfo>> kept_dead_node;
  /// Held across each read or replacement of a kept subscription list (kept_subscription.h):
  /// two downloads of one address may run at once.
  std::mutex kept_lists;
};

}  // namespace nimbrel
