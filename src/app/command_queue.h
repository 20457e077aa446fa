#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace nimbrel {

/// One command thread of its own: tasks run there one at a time, to their end, in the order they
/// were posted. Keeps the window's event loop free while a slow command runs.
class CommandQueue {
 public:
  using Task = std::function<void()>;

  CommandQueue();
  /// Lets the running task finish, drops the tasks not yet started, and joins the thread.
  ~CommandQueue();
  CommandQueue(const CommandQueue&) = delete;
  CommandQueue& operator=(const CommandQueue&) = delete;

  /// Queues `task` behind everything posted before it. An exception thrown by a task is swallowed
  /// so that later tasks still run. Safe to call from any thread, including a task.
  void post(Task task);

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> tasks_;
  bool stopping_ = false;
  std::thread thread_;  // last: starts after the members it uses exist
};

}  // namespace nimbrel
