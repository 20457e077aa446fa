#include "app/command_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "app/page_bridge.h"
#include "support/fake_app_services.h"

namespace nimbrel {
namespace {

using namespace std::chrono_literals;

// Blocks until every task posted before it has run.
void drain(CommandQueue& queue) {
  std::promise<void> done;
  queue.post([&] { done.set_value(); });
  done.get_future().wait();
}

TEST(CommandQueueTest, RunsTasksOneAtATimeInPostOrderOffTheCallingThread) {
  CommandQueue queue;
  std::vector<int> order;  // touched only on the command thread
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  std::atomic<bool> on_caller_thread{false};
  const auto caller = std::this_thread::get_id();
  for (int i = 0; i < 20; ++i) {
    queue.post([&, i] {
      if (running.fetch_add(1) != 0) overlapped = true;
      if (std::this_thread::get_id() == caller) on_caller_thread = true;
      // Early tasks are slower, so a queue that ran tasks in parallel would reorder them.
      std::this_thread::sleep_for(std::chrono::milliseconds(i < 5 ? 5 - i : 0));
      order.push_back(i);
      running.fetch_sub(1);
    });
  }
  drain(queue);
  std::vector<int> expected;
  for (int i = 0; i < 20; ++i) expected.push_back(i);
  EXPECT_EQ(order, expected);
  EXPECT_FALSE(overlapped);
  EXPECT_FALSE(on_caller_thread);
}

TEST(CommandQueueTest, ATaskPostedByATaskRunsBehindTheQueuedOnes) {
  // The tray's quit queues its clean-up from wherever it is; it must wait for earlier work.
  CommandQueue queue;
  std::vector<std::string> order;
  std::promise<void> release;
  auto released = release.get_future().share();
  queue.post([&, released] {
    released.wait();
    order.push_back("slow command");
  });
  queue.post([&] {
    order.push_back("quit");
    queue.post([&] { order.push_back("after quit"); });
  });
  queue.post([&] { order.push_back("later command"); });
  release.set_value();
  drain(queue);
  drain(queue);
  EXPECT_EQ(order,
            (std::vector<std::string>{"slow command", "quit", "later command", "after quit"}));
}

TEST(CommandQueueTest, ATaskThatThrowsDoesNotStopLaterTasks) {
  CommandQueue queue;
  bool later_ran = false;
  queue.post([] { throw std::runtime_error("boom"); });
  queue.post([&] { later_ran = true; });
  drain(queue);
  EXPECT_TRUE(later_ran);
}

TEST(CommandQueueTest, EveryPageRequestIsAnsweredInArrivalOrder) {
  testing::FakeAppServices recorder;
  App app{recorder.services()};
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"id":1,"cmd":"set_tun_mode","args":{"enabled":true}})", R"({"id":1,"ok":null})"},
      {R"({"id":2,"cmd":"get_tun_mode"})", R"({"id":2,"ok":true})"},
      {R"({"id":3,"cmd":"nope"})", R"({"id":3,"err":"command nope not found"})"},
      {R"({"id":4)", R"({"id":null,"err":"malformed request: not JSON"})"},
      {R"({"id":5,"cmd":"set_tun_mode","args":{}})",
       R"({"id":5,"err":"invalid args `enabled` for command `set_tun_mode`: missing required key enabled"})"},
      {R"({"id":6,"cmd":"get_tun_mode"})", R"({"id":6,"ok":true})"},
      {R"({"id":7,"cmd":"get_version"})", R"({"id":7,"ok":"v0.1.0"})"},
  };
  std::vector<std::string> answers;
  {
    CommandQueue queue;
    for (const auto& [request, expected] : cases) {
      queue.post([&, request] { answers.push_back(answer_page_request(app, request)); });
    }
    drain(queue);
  }
  ASSERT_EQ(answers.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(answers[i], cases[i].second) << cases[i].first;
}

TEST(CommandQueueTest, DestroyingLetsTheRunningTaskFinishAndDropsTheRest) {
  bool first_finished = false;
  bool second_ran = false;
  std::promise<void> started;
  {
    CommandQueue queue;
    queue.post([&] {
      started.set_value();
      std::this_thread::sleep_for(20ms);
      first_finished = true;
    });
    queue.post([&] { second_ran = true; });
    started.get_future().wait();
  }
  EXPECT_TRUE(first_finished);
  EXPECT_FALSE(second_ran);
}

TEST(CommandQueueTest, WorkBesideRunsWhileACommandHoldsTheQueueAndBusyCoversBoth) {
  CommandQueue queue;
  EXPECT_FALSE(queue.busy());
  std::promise<void> command_may_end;
  queue.post([released = command_may_end.get_future().share()] { released.wait(); });
  EXPECT_TRUE(queue.busy());
  std::promise<void> beside_ran;
  queue.post_beside([&] { beside_ran.set_value(); });
  EXPECT_EQ(beside_ran.get_future().wait_for(60s), std::future_status::ready);
  command_may_end.set_value();
  drain(queue);
  for (int i = 0; i < 60000 && queue.busy(); ++i) std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(queue.busy());

  std::promise<void> probe_may_end;
  queue.post_beside([released = probe_may_end.get_future().share()] { released.wait(); });
  EXPECT_TRUE(queue.busy()) << "a probe still running counts";
  probe_may_end.set_value();
}

}  // namespace
}  // namespace nimbrel
