/*
 * Checks against a real dbus-daemon that SystemEvents reports a wake from sleep and stays silent
 * when the machine goes to sleep. The test points the system bus address at a private daemon,
 * takes logind's name there and emits PrepareForSleep itself. The address must be set and the name
 * owned before the listener starts, since it connects to that bus and subscribes to signals from
 * that name.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "common/glib_ptr.h"
#include "engine/system_events.h"

// POSIX leaves this declaration to the program; it passes the test's environment on to the daemon.
extern char** environ;

namespace nimbrel {
namespace {

using namespace std::chrono_literals;

// A private bus standing in for the system bus, on which the test plays logind.
class PrivateSystemBus {
 public:
  // Any failure here leaves address_ empty, which the test takes as its cue to skip.
  PrivateSystemBus() {
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char* argv[] = {const_cast<char*>("dbus-daemon"),     const_cast<char*>("--session"),
                    const_cast<char*>("--nofork"),        const_cast<char*>("--nopidfile"),
                    const_cast<char*>("--print-address"), nullptr};
    // The pid is unspecified after a failed spawn, so it is set back to 0 for the checks below and
    // in the destructor.
    if (posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv, environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    // With our copy of the write end open, fgets would never see end of file if the daemon quit
    // without printing.
    close(out[1]);
    FILE* read_end = fdopen(out[0], "r");
    char line[512] = {};
    if (pid_ > 0 && read_end && std::fgets(line, sizeof line, read_end)) {
      address_ = line;
      while (!address_.empty() && address_.back() == '\n') address_.pop_back();
    }
    if (read_end) std::fclose(read_end);
  }
  ~PrivateSystemBus() {
    // kill with pid 0 would signal the test's own process group.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = 0;
  std::string address_;
};

TEST(SystemEvents, AWakeFromLogindIsHeardAndGoingToSleepIsNot) {
  PrivateSystemBus bus;
  if (bus.address().empty()) GTEST_SKIP() << "no dbus-daemon on this machine";
  setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);

  glib::ErrorSlot error;
  const auto logind = glib::adopt(g_dbus_connection_new_for_address_sync(
      bus.address().c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, error.out()));
  ASSERT_TRUE(logind) << error.message_or("no connection");
  GVariant* owned = g_dbus_connection_call_sync(
      logind.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", "org.freedesktop.login1", 0u), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  ASSERT_NE(owned, nullptr);
  g_variant_unref(owned);

  // Counted up on the listener's thread and read on this one.
  std::atomic<int> heard{0};
  {
    SystemEvents events([&heard] { ++heard; });
    const auto emit = [&](bool going_to_sleep) {
      g_dbus_connection_emit_signal(logind.get(), nullptr, "/org/freedesktop/login1",
                                    "org.freedesktop.login1.Manager", "PrepareForSleep",
                                    g_variant_new("(b)", going_to_sleep), nullptr);
      // Emitting only queues the signal; the flush sends it before the waits below begin.
      g_dbus_connection_flush_sync(logind.get(), nullptr, nullptr);
    };
    // The listener subscribes on its own thread: say "sleep, then woke" until it hears the wake.
    for (int i = 0; i < 100 && heard == 0; ++i) {
      emit(true);
      emit(false);
      // With 100 rounds, the listener gets about 5 s to subscribe.
      std::this_thread::sleep_for(50ms);
    }
    ASSERT_GT(heard.load(), 0) << "the wake was never heard";
    // Several wakes may have been heard by now, so the check compares with this count and not with
    // 1.
    const int before = heard;
    emit(true);
    // Silence can only be shown by waiting long enough for a wrong call to arrive.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(heard.load(), before) << "going to sleep is no wake";
  }
  // The inner block has already destroyed the listener and joined its thread, so nothing here
  // still uses the address.
  unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace
}  // namespace nimbrel
