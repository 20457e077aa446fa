/*
 * Workers share one queue and its counters under a single mutex, and release it while a task runs.
 * Posting starts threads on demand; destruction sets the stop flag, empties the queue and joins.
 */
#include "common/worker_pool.h"

#include <utility>

namespace nimbrel {

WorkerPool::WorkerPool(size_t max_threads) : max_threads_(max_threads ? max_threads : 1) {}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    tasks_.clear();
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void WorkerPool::post(Task task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    tasks_.push_back(std::move(task));
    // With one idle worker and two queued tasks, 1 < 2 starts another thread, up to the limit.
    if (idle_ < tasks_.size() && threads_.size() < max_threads_) {
      threads_.emplace_back([this] { run(); });
    }
  }
  wake_.notify_one();
}

size_t WorkerPool::unfinished() const {
  std::lock_guard lock(mutex_);
  return tasks_.size() + running_;
}

void WorkerPool::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
    --idle_;
    if (stopping_) return;
    Task task = std::move(tasks_.front());
    tasks_.pop_front();
    ++running_;
    lock.unlock();
    try {
      task();
    } catch (...) {
      // One failed task must not take a worker, or the answers of later ones, with it.
    }
    // Destroys what the task captured before the lock is retaken, so a captured object's
    // destructor may itself call post().
    task = nullptr;
    lock.lock();
    --running_;
  }
}

}  // namespace nimbrel
