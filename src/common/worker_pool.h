#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace nimbrel {

/// Up to `max_threads` threads that run tasks side by side, in the order they were posted;
/// threads are started only when work is waiting and none is free.
class WorkerPool {
 public:
  using Task = std::function<void()>;

  explicit WorkerPool(size_t max_threads);
  /// Drops the tasks not yet started and waits for the running ones.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  /// An exception thrown by a task is swallowed. Safe from any thread, including a task.
  void post(Task task);

  /// Tasks posted and not yet finished.
  size_t unfinished() const;

 private:
  void run();

  const size_t max_threads_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> tasks_;
  size_t idle_ = 0;
  size_t running_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace nimbrel
