#pragma once
// One start of the desktop program, whatever its toolkit: each shell (gui_main_gtk.cpp,
// gui_main_win.cpp) fills DesktopShell with its toolkit's calls, and run_desktop takes the steps
// in one order over it.

#include <functional>
#include <string>

#include "app/app.h"
#include "app/command_queue.h"
#include "app/platform_services.h"
#include "app/program_end.h"
#include "common/result.h"

namespace nimbrel {

/// What a toolkit brings to the start. The window, page and tray steps run on the UI thread, in
/// the `ready` step the loop runs once.
class DesktopShell {
 public:
  virtual ~DesktopShell() = default;

  /// True for the first copy in this session. A later copy has handed its start to the first one
  /// (its window comes forward) and ends with 0. An error ends the program with 1.
  virtual Result<bool> claim_single_instance() = 0;
  /// Makes the calling thread the UI thread.
  virtual Status prepare_ui_thread() = 0;
  /// How this toolkit ends its loop and what must not outlive the process.
  virtual DesktopEnd program_end() = 0;

  /// The main window, hidden until show_window; `end` stops the connection when the session ends.
  virtual Status create_window(App& app, CommandQueue& queue, ProgramEnd& end) = 0;
  /// The page inside the window, its commands run on `queue`.
  virtual Status load_page(App& app, CommandQueue& queue) = 0;
  /// The tray icon and its menu; `quit` is its "退出".
  virtual Status create_tray(App& app, std::function<void()> quit) = 0;
  virtual void show_window() = 0;

  /// Runs the event loop until it ends and returns the program's status. `ready` runs once on
  /// the loop's thread before the user sees anything; when it returns false the loop ends with 1.
  /// `end` is how a termination signal quits.
  virtual int run_loop(ProgramEnd& end, const std::function<bool()>& ready) = 0;
  /// Lets go of the page and the tray, after the loop.
  virtual void close() = 0;

  /// Tells the user why the program cannot start or go on.
  virtual void report_fatal(const std::string& text) = 0;
};

/// The program behind the window: this platform's services and the start every program shares;
/// tests bring their own.
struct DesktopProgram {
  std::function<AppServices()> services = make_platform_services;
  std::function<Result<ProgramWatch>(App&, CommandQueue&)> start = start_program;
};

/// The desktop program's start, loop and end: single instance, UI thread, App and queue with the
/// shared start (the proxy variables go there), then in the loop's first step the window, the
/// page, the tray and the window shown; after the loop the page and tray go and ProgramEnd has the
/// last word. A step that fails is reported (report_fatal) and the program ends with 1.
int run_desktop(DesktopShell& shell, const DesktopProgram& program = {});

}  // namespace nimbrel
