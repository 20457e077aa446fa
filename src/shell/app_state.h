#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "engine/child_process.h"
#include "shell/tray_handle.h"
#include "subscription/node_info.h"

namespace nimbrel {

/// A value that is only reachable while its own lock is held.
template <typename T>
class Guarded {
 public:
  class Ref {
   public:
    Ref(std::mutex& m, T& v) : lock_(m), value_(v) {}
    T& operator*() { return value_; }
    T* operator->() { return &value_; }

   private:
    std::unique_lock<std::mutex> lock_;
    T& value_;
  };

  explicit Guarded(T initial = T{}) : value_(std::move(initial)) {}
  Ref lock() { return Ref(mutex_, value_); }
  /// True while some thread holds the lock (a probe for tests of the lock order).
  bool held() {
    if (!mutex_.try_lock()) return true;
    mutex_.unlock();
    return false;
  }

 private:
  std::mutex mutex_;
  T value_;
};

/// The last traffic totals read from the core and when they were read.
struct TrafficSample {
  uint64_t upload = 0;
  uint64_t download = 0;
  std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now();
};

/// The one shared run-time record. Each field has its own lock; when both are needed,
/// `core_child` is taken before `current_node`.
struct AppState {
  Guarded<std::shared_ptr<TrayHandle>> tray_menu;
  Guarded<std::unique_ptr<ChildProcess>> core_child;
  Guarded<std::optional<NodeInfo>> current_node;
  Guarded<TrafficSample> traffic;
  Guarded<bool> tun_mode{false};
  /// The controller secret written into the running core's config.json; never logged or shown.
  Guarded<std::string> controller_secret;
};

}  // namespace nimbrel
