#pragma once
// The moments a connection may have died without a sign from the node: the machine woke from
// sleep, or its network changed.

#include <functional>
#include <memory>

namespace nimbrel {

class SystemEvents {
 public:
  /// Calls `changed` on a thread of its own after each wake or network change, until destroyed.
  /// Where the system cannot tell (no system bus, say), it is never called.
  explicit SystemEvents(std::function<void()> changed);
  ~SystemEvents();
  SystemEvents(const SystemEvents&) = delete;
  SystemEvents& operator=(const SystemEvents&) = delete;

 private:
  struct Listener;
  std::unique_ptr<Listener> listener_;
};

}  // namespace nimbrel
