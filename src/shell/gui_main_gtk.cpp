// nimbrel: the desktop program on Linux. Start-up order: single-instance guard, proxy variables
// removed, shell assembled, event loop; the window and the tray are created when the loop is
// ready. Nothing here starts or stops a core; the system proxy is only touched when an earlier
// run left it pointing at this client with nothing behind it.

#include <glib-unix.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "app/platform_services.h"
#include "app/program_end.h"
#include "common/glib_ptr.h"
#include "nimbrel/build_config.h"
#include "shell/instance_guard_posix.h"
#include "shell/shell_gtk.h"
#include "shell/startup.h"

namespace nimbrel {
namespace {

// The desktop's notification service, straight over the session bus: the program may be ending,
// so nothing waits on the loop; without a bus or a service the line in the log has to do.
void notify_desktop(const std::string& text) {
  const auto bus = glib::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) return;
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
      "org.freedesktop.Notifications", "Notify",
      g_variant_new("(susssasa{sv}i)", build_config::kProductName, 0u, "dialog-warning",
                    build_config::kProductName, text.c_str(), nullptr, nullptr, -1),
      nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (reply) g_variant_unref(reply);
}

struct Gui {
  App app{make_platform_services()};
  CommandQueue queue;  // after app: joined before app goes away
  // Started with the program; stopped before the queue.
  ProgramWatch watch;
  GtkApplication* application = nullptr;
  GtkWindow* window = nullptr;
  std::unique_ptr<LocalInstanceGuard> local_guard;
  std::string fatal;
  ProgramEnd end{app,
                 queue,
                 {.end_loop =
                      [this] {
                        g_application_quit(G_APPLICATION(application));
                        return true;
                      },
                  .release = [this] { local_guard.reset(); },
                  .warn = notify_desktop}};
};

void fail(Gui& gui, const std::string& text) {
  gui.fatal = text;
  g_application_quit(G_APPLICATION(gui.application));
}

// A logout or a plain `kill` must not leave the system proxy pointing at a core that is gone.
void quit_on_termination_signals(Gui& gui) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(
        signal,
        [](gpointer data) -> gboolean {
          static_cast<Gui*>(data)->end.quit();
          return G_SOURCE_CONTINUE;
        },
        &gui);
  }
}

void on_activate(GtkApplication*, gpointer data) {
  auto& gui = *static_cast<Gui*>(data);
  // Later activations come from a second start in the same session.
  if (gui.window) {
    show_main_window(gui.window);
    return;
  }
  auto window = create_main_window(gui.application, gui.app, gui.queue);
  if (!window) return fail(gui, window.error());
  gui.window = *window;
  if (auto tray = create_tray(gui.app, gui.window, gui.queue, [&gui] { gui.end.quit(); }); !tray) {
    return fail(gui, tray.error());
  }
  if (gui.local_guard) gui.local_guard->listen([&gui] { show_main_window(gui.window); });
  // Hidden windows keep a GtkApplication alive, but the tray alone must, too.
  g_application_hold(G_APPLICATION(gui.application));
}

// The probe's reference goes at once; GLib keeps the shared connection for GApplication.
bool session_bus_reachable() {
  return glib::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) != nullptr;
}

int run(int argc, char** argv) {
  // 1. Single instance. With a session bus GApplication's name ownership decides; without one,
  // GApplication would silently make every copy primary, so a per-display lock decides instead.
  glib::Object<GtkApplication> application;
  if (session_bus_reachable()) {
    application =
        glib::adopt(gtk_application_new(build_config::kAppId, G_APPLICATION_DEFAULT_FLAGS));
    // A bus that will not give us the name (policy, a broken bus) does not make this a second
    // copy: carry on as the first one, as without a bus.
    if (!g_application_register(G_APPLICATION(application.get()), nullptr, nullptr)) {
      application.reset();
    }
  }
  std::unique_ptr<LocalInstanceGuard> local_guard;
  if (!application) {
    LocalInstanceGuard::Role role;
    local_guard = LocalInstanceGuard::acquire(role);
    if (role == LocalInstanceGuard::Role::kSecondary) return 0;
    application = glib::adopt(gtk_application_new(build_config::kAppId, G_APPLICATION_NON_UNIQUE));
    glib::ErrorSlot error;
    if (!g_application_register(G_APPLICATION(application.get()), nullptr, error.out())) {
      std::fprintf(stderr, "nimbrel: %s\n", error.message_or("").c_str());
      return 1;
    }
  }
  if (g_application_get_is_remote(G_APPLICATION(application.get()))) {
    // The first copy shows its window on this activation; this copy ends without a window.
    g_application_run(G_APPLICATION(application.get()), 0, nullptr);
    return 0;
  }

  // 2. Proxy variables.
  for (const char* name : kProxyVariables) {
    if (unsetenv(name) != 0) {
      std::fprintf(stderr, "nimbrel: cannot remove %s: %s\n", name, std::strerror(errno));
      return 1;
    }
  }

  // 3. Shell assembly, 4. event loop.
  Gui gui;
  gui.watch = start_program(gui.app, gui.queue);
  gui.application = application.get();
  gui.local_guard = std::move(local_guard);
  g_signal_connect(application.get(), "activate", G_CALLBACK(on_activate), &gui);
  quit_on_termination_signals(gui);
  int status = g_application_run(G_APPLICATION(application.get()), argc > 0 ? 1 : 0, argv);
  if (!gui.fatal.empty()) {
    std::fprintf(stderr, "nimbrel: %s\n", gui.fatal.c_str());
    status = 1;
  }
  // The connection is already stopped; a command still running is not waited for.
  return gui.end.leave(status);
}

}  // namespace
}  // namespace nimbrel

int main(int argc, char** argv) { return nimbrel::run(argc, argv); }
