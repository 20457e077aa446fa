#pragma once

#include <mutex>
#include <utility>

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

}  // namespace nimbrel
