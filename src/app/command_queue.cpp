#include "app/command_queue.h"

#include <utility>

namespace nimbrel {

CommandQueue::CommandQueue() : thread_([this] { run(); }) {}

CommandQueue::~CommandQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    tasks_.clear();
  }
  wake_.notify_all();
  thread_.join();
}

void CommandQueue::post(Task task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void CommandQueue::post_beside(Task task) { beside_.post(std::move(task)); }

void CommandQueue::post_download(Task task) { downloads_.post(std::move(task)); }

bool CommandQueue::busy() const {
  {
    std::lock_guard lock(mutex_);
    if (running_ || !tasks_.empty()) return true;
  }
  return beside_.unfinished() > 0 || downloads_.unfinished() > 0;
}

void CommandQueue::run() {
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      running_ = false;
      wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      if (stopping_) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
      running_ = true;
    }
    try {
      task();
    } catch (...) {
      // A task that throws must not end the thread: every later request still needs its answer.
    }
  }
}

}  // namespace nimbrel
