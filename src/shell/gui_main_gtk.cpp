// nimbrel: the desktop program on Linux, the GTK side of the one desktop start (desktop_shell.h).
// The window and the tray are created when the loop is ready, at its first activation. Nothing
// here starts or stops a core; the system proxy is only touched when an earlier run left it
// pointing at this client with nothing behind it.

#include <glib-unix.h>
#include <signal.h>

#include <cstdio>
#include <memory>
#include <string>

#include "common/glib_ptr.h"
#include "nimbrel/build_config.h"
#include "shell/desktop_shell.h"
#include "shell/instance_guard_posix.h"
#include "shell/shell_gtk.h"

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

// The probe's reference goes at once; GLib keeps the shared connection for GApplication.
bool session_bus_reachable() {
  return glib::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) != nullptr;
}

class GtkShell : public DesktopShell {
 public:
  GtkShell(int argc, char** argv) : argc_(argc), argv_(argv) {}

  // With a session bus GApplication's name ownership decides; without one, GApplication would
  // silently make every copy primary, so a per-display lock decides instead.
  Result<bool> claim_single_instance() override {
    if (session_bus_reachable()) {
      application_ =
          glib::adopt(gtk_application_new(build_config::kAppId, G_APPLICATION_DEFAULT_FLAGS));
      // A bus that will not give us the name (policy, a broken bus) does not make this a second
      // copy: carry on as the first one, as without a bus.
      if (!g_application_register(G_APPLICATION(application_.get()), nullptr, nullptr)) {
        application_.reset();
      }
    }
    if (!application_) {
      LocalInstanceGuard::Role role;
      local_guard_ = LocalInstanceGuard::acquire(role);
      if (role == LocalInstanceGuard::Role::kSecondary) return false;
      application_ =
          glib::adopt(gtk_application_new(build_config::kAppId, G_APPLICATION_NON_UNIQUE));
      glib::ErrorSlot error;
      if (!g_application_register(G_APPLICATION(application_.get()), nullptr, error.out())) {
        return Error{error.message_or("")};
      }
    }
    if (g_application_get_is_remote(G_APPLICATION(application_.get()))) {
      // The first copy shows its window on this activation; this copy ends without a window.
      g_application_run(G_APPLICATION(application_.get()), 0, nullptr);
      return false;
    }
    return true;
  }

  Status prepare_ui_thread() override { return {}; }  // GTK's thread is the one that runs main

  DesktopEnd program_end() override {
    return {.end_loop =
                [this] {
                  g_application_quit(G_APPLICATION(application_.get()));
                  return true;
                },
            .release = [this] { local_guard_.reset(); },
            .warn = notify_desktop};
  }

  Status create_window(App&, CommandQueue&, ProgramEnd&) override {
    window_ = create_main_window(application_.get());
    return {};
  }

  Status load_page(App& app, CommandQueue& queue) override {
    NIMBREL_TRY_ASSIGN(GtkWidget* const view, create_page_view(app, queue));
    gtk_container_add(GTK_CONTAINER(window_), view);
    open_page(view);
    return {};
  }

  Status create_tray(App& app, std::function<void()> quit) override {
    return ::nimbrel::create_tray(app, window_, std::move(quit));
  }

  void show_window() override {
    gtk_widget_show_all(GTK_WIDGET(window_));
    gtk_window_present(window_);
  }

  int run_loop(ProgramEnd& end, const std::function<bool()>& ready) override {
    end_ = &end;
    ready_ = &ready;
    g_signal_connect(application_.get(), "activate", G_CALLBACK(on_activate), this);
    quit_on_termination_signals();
    const int status =
        g_application_run(G_APPLICATION(application_.get()), argc_ > 0 ? 1 : 0, argv_);
    return failed_ ? 1 : status;
  }

  void close() override {}  // the window and the tray go with the process

  void report_fatal(const std::string& text) override {
    std::fprintf(stderr, "nimbrel: %s\n", text.c_str());
  }

 private:
  static void on_activate(GtkApplication*, gpointer data) {
    auto& shell = *static_cast<GtkShell*>(data);
    // Later activations come from a second start in the same session.
    if (shell.window_ && !shell.failed_) {
      show_main_window(shell.window_);
      return;
    }
    if (shell.failed_) return;
    if (!(*shell.ready_)()) {
      shell.failed_ = true;
      g_application_quit(G_APPLICATION(shell.application_.get()));
      return;
    }
    if (shell.local_guard_) {
      shell.local_guard_->listen([&shell] { show_main_window(shell.window_); });
    }
    // Hidden windows keep a GtkApplication alive, but the tray alone must, too.
    g_application_hold(G_APPLICATION(shell.application_.get()));
  }

  // A logout or a plain `kill` must not leave the system proxy pointing at a core that is gone.
  void quit_on_termination_signals() {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
      g_unix_signal_add(
          signal,
          [](gpointer data) -> gboolean {
            static_cast<ProgramEnd*>(data)->quit();
            return G_SOURCE_CONTINUE;
          },
          end_);
    }
  }

  int argc_;
  char** argv_;
  glib::Object<GtkApplication> application_;
  std::unique_ptr<LocalInstanceGuard> local_guard_;
  GtkWindow* window_ = nullptr;
  ProgramEnd* end_ = nullptr;
  const std::function<bool()>* ready_ = nullptr;
  bool failed_ = false;
};

}  // namespace
}  // namespace nimbrel

int main(int argc, char** argv) {
  nimbrel::GtkShell shell(argc, argv);
  return nimbrel::run_desktop(shell);
}
