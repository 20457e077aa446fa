#pragma once
// The monotonic clock and a sleep on it, as a seam so that tests need not wait.

#include <chrono>
#include <functional>

namespace nimbrel {

struct Clock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
};

/// The steady clock and a real sleep.
Clock make_clock();

}  // namespace nimbrel
