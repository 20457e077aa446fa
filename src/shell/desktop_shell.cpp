#include "shell/desktop_shell.h"

#include <utility>

namespace nimbrel {
namespace {

// The loop's first step; false once a step failed and was reported.
bool open_desktop(DesktopShell& shell, App& app, CommandQueue& queue, ProgramEnd& end) {
  Status step = shell.create_window(app, queue, end);
  if (step) step = shell.load_page(app, queue);
  // Without a notification area the icon comes when the shell starts; the window works anyway.
  if (step) step = shell.create_tray(app, [&end] { end.quit(); });
  if (!step) {
    shell.report_fatal(step.error());
    return false;
  }
  shell.show_window();
  return true;
}

}  // namespace

int run_desktop(DesktopShell& shell, const DesktopProgram& program) {
  const auto first = shell.claim_single_instance();
  if (!first) {
    shell.report_fatal(first.error());
    return 1;
  }
  if (!*first) return 0;
  if (auto prepared = shell.prepare_ui_thread(); !prepared) {
    shell.report_fatal(prepared.error());
    return 1;
  }

  App app{program.services()};
  CommandQueue queue;  // after app: joined before app goes away
  auto watch = program.start(app, queue);
  if (!watch) {
    shell.report_fatal(watch.error());
    return 1;
  }
  ProgramEnd end(app, queue, shell.program_end());
  const int status = shell.run_loop(
      end, [&shell, &app, &queue, &end] { return open_desktop(shell, app, queue, end); });
  shell.close();
  // The connection is already stopped; a command still running (a download waiting for its time
  // limit) is not waited for.
  return end.leave(status);
}

}  // namespace nimbrel
