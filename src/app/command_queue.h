#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "common/worker_pool.h"

namespace nimbrel {

/// Threads for work beside the queue: one node list's probes at a time in batches of this size.
/// A dark node's probe only waits, so width is cheap: 320 dark nodes took 32.1 s at 32, 6.1 s at
/// 256, for 1.7 MB more peak memory (bench/dark_node.cpp); sockets stay far below the usual 1024
/// descriptors.
inline constexpr size_t kBesideWorkers = 256;
/// Threads for the downloads beside the queue: the page asks for a few at once at most.
inline constexpr size_t kDownloadWorkers = 4;

/// One command thread of its own: tasks run there one at a time, to their end, in the order they
/// were posted. Keeps the window's event loop free while a slow command runs. Beside it, a
/// bounded pool for work that shares nothing with the commands and may wait out a time limit
/// (the latency probes), so that nothing on the queue waits for it.
class CommandQueue {
 public:
  using Task = std::function<void()>;

  CommandQueue();
  /// Lets the running tasks finish, drops the tasks not yet started, and joins the threads.
  ~CommandQueue();
  CommandQueue(const CommandQueue&) = delete;
  CommandQueue& operator=(const CommandQueue&) = delete;

  /// Queues `task` behind everything posted before it. An exception thrown by a task is swallowed
  /// so that later tasks still run. Safe to call from any thread, including a task.
  void post(Task task);

  /// Runs `task` beside the queue, at once if one of kBesideWorkers threads is free, else as soon
  /// as one is, in posting order.
  void post_beside(Task task);

  /// Runs `task` beside the queue and beside the probes, on one of kDownloadWorkers threads, in
  /// posting order: a download waiting on a slow server holds up neither.
  void post_download(Task task);

  /// True while a task runs or waits, on the queue or beside it.
  bool busy() const;

 private:
  void run();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> tasks_;
  bool running_ = false;
  bool stopping_ = false;
  WorkerPool beside_{kBesideWorkers};
  WorkerPool downloads_{kDownloadWorkers};
  std::thread thread_;  // last: starts after the members it uses exist
};

}  // namespace nimbrel
