// The program's end: the connection stopped first, beside a running command; then the loop;
// then leaving without waiting for that command.

#include "app/program_end.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "engine/core_control.h"
#include "support/fake_os.h"

namespace nimbrel {
namespace {

bool stopped(const std::vector<std::string>& events) {
  return events.size() >= 2 && events[0] == "proxy ours?" && events[1] == "proxy off" &&
         std::any_of(events.begin(), events.end(),
                     [](const std::string& event) { return event.rfind("kill ", 0) == 0; });
}

/// The app with a connection to stop, its command thread, and a desktop that records each step
/// with what the system had been asked by then.
class ProgramEndTest : public ::testing::Test {
 protected:
  void SetUp() override { os_.proxy_ours = true; }  // as a connect leaves it

  DesktopEnd desktop(bool loop_takes_it = true) {
    return {.end_loop =
                [this, loop_takes_it] {
                  steps_.push_back("end loop");
                  events_at_step_.push_back(os_.events);
                  return loop_takes_it;
                },
            .release =
                [this] {
                  steps_.push_back("release");
                  events_at_step_.push_back(os_.events);
                },
            .leave =
                [this](int status) {
                  steps_.push_back("leave " + std::to_string(status));
                  events_at_step_.push_back(os_.events);
                }};
  }
  /// A command that holds the queue until the returned promise is kept, as a download from a
  /// server that stalls does.
  std::promise<void> hold_queue() {
    std::promise<void> release;
    queue_.post([released = release.get_future().share()] { released.wait(); });
    return release;
  }

  testing::FakeOs os_;
  App app_{AppServices{os_.services()}};
  CommandQueue queue_;  // after app_: joined before app_ goes away
  std::vector<std::string> steps_;
  std::vector<std::vector<std::string>> events_at_step_;
};

TEST_F(ProgramEndTest, QuitStopsTheConnectionBesideARunningCommandThenEndsTheLoopOnce) {
  ProgramEnd end(app_, queue_, desktop());
  auto release = hold_queue();
  end.quit();
  EXPECT_TRUE(queue_.busy()) << "the command still runs; quit did not wait for it";
  release.set_value();
  ASSERT_EQ(steps_, std::vector<std::string>{"end loop"});
  EXPECT_TRUE(stopped(events_at_step_[0])) << "the connection is stopped before the loop ends";

  // A second signal while the loop ends: nothing more.
  const auto events = os_.events;
  end.quit();
  EXPECT_EQ(steps_.size(), 1u);
  EXPECT_EQ(os_.events, events);
}

TEST_F(ProgramEndTest, AQuitTheLoopCannotTakeEndsTheProcessWithZeroAfterTheCleanUp) {
  ProgramEnd end(app_, queue_, desktop(false));
  end.quit();
  ASSERT_EQ(steps_, (std::vector<std::string>{"end loop", "release", "leave 0"}));
  EXPECT_TRUE(stopped(events_at_step_[2]));
}

TEST_F(ProgramEndTest, AnEndingSessionOnlyStopsTheConnection) {
  ProgramEnd end(app_, queue_, desktop());
  end.stop_for_session_end();
  EXPECT_TRUE(stopped(os_.events));
  EXPECT_TRUE(steps_.empty()) << "the system ends the process, not the loop";
}

// A declined or unanswered elevated kill leaves the root core routing the machine: the program
// still ends, but says so, and a clean stop says nothing.
TEST_F(ProgramEndTest, ACoreThatOutlivesTheEndIsSaidInTheLogAndOnTheDesktop) {
  for (const bool survives : {false, true}) {
    for (const bool session_end : {false, true}) {
      SCOPED_TRACE(std::string(survives ? "survives" : "stops") +
                   (session_end ? ", session end" : ", quit"));
      testing::FakeOs os;
      os.listed = true;
      os.elevated_kill_error = survives ? "提权结束失败(等待超时)" : "";
      App app{AppServices{os.services()}};
      CommandQueue queue;
      std::vector<std::string> warned;
      ProgramEnd end(app, queue,
                     {.end_loop = [] { return true; },
                      .warn = [&](const std::string& text) { warned.push_back(text); }});
      session_end ? end.stop_for_session_end() : end.quit();
      const std::string reason = std::string(kCoreSurvivedText) + "（提权结束失败(等待超时)）";
      EXPECT_EQ(warned, survives ? std::vector<std::string>{reason} : std::vector<std::string>{});
      EXPECT_EQ(os.log_lines, survives ? std::vector<std::string>{kCoreSurvivedQuitLine + reason}
                                       : std::vector<std::string>{});
    }
  }
}

TEST_F(ProgramEndTest, AfterTheLoopARunningCommandIsNotWaitedFor) {
  const struct {
    const char* what;
    bool busy;
    std::vector<std::string> steps;
  } cases[] = {{"nothing running: the caller returns", false, {}},
               {"a command running: released, then ended here", true, {"release", "leave 3"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    steps_.clear();
    ProgramEnd end(app_, queue_, desktop());
    std::promise<void> release;
    if (c.busy) release = hold_queue();
    EXPECT_EQ(end.leave(3), 3);
    EXPECT_EQ(steps_, c.steps);
    if (c.busy) release.set_value();
    while (queue_.busy()) std::this_thread::yield();
  }
}

TEST(LeaveAtOnce, EndsTheProcessWithTheStatusAndRunsNoExitHandler) {
  EXPECT_EXIT(
      {
        std::atexit([] { std::fputs("exit handler ran", stderr); });
        leave_at_once(3);
      },
      ::testing::ExitedWithCode(3), "^$");
}

}  // namespace
}  // namespace nimbrel
