// The desktop start over a shell that only records its steps: one order for every toolkit, and a
// failing step reported and ending the program with 1.

#include "shell/desktop_shell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/fake_os.h"

namespace nimbrel {
namespace {

class RecordingShell : public DesktopShell {
 public:
  /// Steps made to fail, by name; "second" makes this a later copy.
  std::vector<std::string> failing;
  /// Chooses the tray's "退出" while the loop runs.
  bool quit_from_tray = false;
  std::vector<std::string> steps;

  Result<bool> claim_single_instance() override {
    steps.push_back("claim");
    if (fails("claim")) return Error{"claim failed"};
    return !fails("second");
  }
  Status prepare_ui_thread() override { return step("prepare"); }
  DesktopEnd program_end() override {
    steps.push_back("program end");
    return {.end_loop =
                [this] {
                  steps.push_back("end loop");
                  return true;
                },
            .release = [this] { steps.push_back("release"); },
            .leave = [this](int status) { steps.push_back("leave " + std::to_string(status)); }};
  }
  Status create_window(App&, CommandQueue&, ProgramEnd&) override { return step("window"); }
  Status load_page(App&, CommandQueue&) override { return step("page"); }
  Status create_tray(App&, std::function<void()> quit) override {
    quit_ = std::move(quit);
    return step("tray");
  }
  void show_window() override { steps.push_back("show"); }
  int run_loop(ProgramEnd&, const std::function<bool()>& ready) override {
    steps.push_back("loop");
    if (!ready()) return 1;
    if (quit_from_tray) quit_();
    steps.push_back("loop ends");
    return 0;
  }
  void close() override { steps.push_back("close"); }
  void report_fatal(const std::string& text) override { steps.push_back("fatal: " + text); }

 private:
  bool fails(const std::string& name) const {
    return std::find(failing.begin(), failing.end(), name) != failing.end();
  }
  Status step(const std::string& name) {
    steps.push_back(name);
    if (fails(name)) return Error{name + " failed"};
    return {};
  }
  std::function<void()> quit_;
};

class DesktopStartTest : public ::testing::Test {
 protected:
  int run(RecordingShell& shell, bool start_fails = false) {
    return run_desktop(
        shell, {.services = [this] { return AppServices{os_.services()}; },
                .start = [&shell, start_fails](App&, CommandQueue&) -> Result<ProgramWatch> {
                  shell.steps.push_back("start");
                  if (start_fails) return Error{"cannot remove HTTP_PROXY"};
                  return ProgramWatch{};
                }});
  }

  testing::FakeOs os_;
};

TEST_F(DesktopStartTest, EveryShellStartsInOneOrder) {
  RecordingShell shell;
  EXPECT_EQ(run(shell), 0);
  EXPECT_EQ(shell.steps,
            (std::vector<std::string>{"claim", "prepare", "start", "program end", "loop", "window",
                                      "page", "tray", "show", "loop ends", "close"}));
}

TEST_F(DesktopStartTest, TheTraysQuitStopsTheConnectionAndEndsTheLoop) {
  RecordingShell shell;
  shell.quit_from_tray = true;
  EXPECT_EQ(run(shell), 0);
  const std::vector<std::string> tail(shell.steps.end() - 3, shell.steps.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"end loop", "loop ends", "close"}));
  EXPECT_NE(std::find(os_.events.begin(), os_.events.end(), "proxy ours?"), os_.events.end())
      << "the connection is stopped before the loop is asked to end";
}

TEST_F(DesktopStartTest, AFailingStepIsReportedAndEndsTheProgramWithOne) {
  const struct {
    const char* failing;
    bool start_fails;
    int status;
    std::vector<std::string> steps;
  } cases[] = {
      {"second", false, 0, {"claim"}},  // a later copy: quietly
      {"claim", false, 1, {"claim", "fatal: claim failed"}},
      {"prepare", false, 1, {"claim", "prepare", "fatal: prepare failed"}},
      {"", true, 1, {"claim", "prepare", "start", "fatal: cannot remove HTTP_PROXY"}},
      {"window",
       false,
       1,
       {"claim", "prepare", "start", "program end", "loop", "window", "fatal: window failed",
        "close"}},
      {"page",
       false,
       1,
       {"claim", "prepare", "start", "program end", "loop", "window", "page", "fatal: page failed",
        "close"}},
      {"tray",
       false,
       1,
       {"claim", "prepare", "start", "program end", "loop", "window", "page", "tray",
        "fatal: tray failed", "close"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.failing) + (c.start_fails ? "start" : ""));
    RecordingShell shell;
    shell.failing = {c.failing};
    EXPECT_EQ(run(shell, c.start_fails), c.status);
    EXPECT_EQ(shell.steps, c.steps);
  }
}

}  // namespace
}  // namespace nimbrel
