// Linux: logind's PrepareForSleep on the system bus (false: the machine has woken) and GIO's
// network monitor, heard on a thread with a main loop of its own. The monitor also fires for the
// TUN core's own adapter and routes; a change counts only when the user's network differs.

#include <arpa/inet.h>
#include <gio/gio.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/glib_ptr.h"
#include "engine/network_view.h"
#include "engine/system_events.h"

namespace nimbrel {
namespace {

std::string address_text(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
  } else if (address->sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text,
              sizeof text);
  }
  return text;
}

}  // namespace

std::vector<AdapterFact> current_adapter_facts() {
  std::vector<AdapterFact> facts;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) == 0) {
    for (const ifaddrs* a = list; a; a = a->ifa_next) {
      const bool up = (a->ifa_flags & IFF_UP) && (a->ifa_flags & IFF_RUNNING);
      if (!up || !a->ifa_addr) continue;
      const int family = a->ifa_addr->sa_family;
      if (family == AF_INET || family == AF_INET6) {
        facts.push_back({a->ifa_name, "addr " + address_text(a->ifa_addr)});
      }
    }
    freeifaddrs(list);
  }
  // The main table's IPv4 routes; the TUN core's own go to a table of its own anyway.
  std::ifstream routes("/proc/net/route");
  std::string line;
  std::getline(routes, line);  // the heading
  while (std::getline(routes, line)) {
    std::istringstream fields(line);
    std::string adapter, destination, gateway;
    if (fields >> adapter >> destination >> gateway) {
      facts.push_back({adapter, "route " + destination + " via " + gateway});
    }
  }
  return facts;
}

struct SystemEvents::Listener {
  std::function<void()> changed;
  std::string network = user_network_view(current_adapter_facts(), kTunAdapterName);
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  std::thread thread;

  ~Listener() {
    // Queued, never run here: a quit before the loop runs would be lost.
    GSource* quit = g_idle_source_new();
    g_source_set_callback(
        quit,
        [](gpointer running) {
          g_main_loop_quit(static_cast<GMainLoop*>(running));
          return G_SOURCE_REMOVE;
        },
        loop, nullptr);
    g_source_attach(quit, context);
    g_source_unref(quit);
    if (thread.joinable()) thread.join();
    g_main_loop_unref(loop);
    g_main_context_unref(context);
  }

  static void on_sleep(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                       GVariant* parameters, gpointer self) {
    gboolean going_to_sleep = TRUE;
    if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) {
      g_variant_get(parameters, "(b)", &going_to_sleep);
    }
    if (!going_to_sleep) static_cast<Listener*>(self)->changed();
  }

  static void on_network(GNetworkMonitor*, gboolean, gpointer self) {
    auto* listener = static_cast<Listener*>(self);
    std::string now = user_network_view(current_adapter_facts(), kTunAdapterName);
    if (now == listener->network) return;
    listener->network = std::move(now);
    listener->changed();
  }

  void run() {
    g_main_context_push_thread_default(context);
    glib::ErrorSlot error;
    const auto bus = glib::adopt(g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, error.out()));
    guint sleep_watch = 0;
    if (bus) {
      sleep_watch = g_dbus_connection_signal_subscribe(
          bus.get(), "org.freedesktop.login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
          "/org/freedesktop/login1", nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_sleep, this, nullptr);
    } else {
      std::fprintf(stderr, "nimbrel: no system bus, waking from sleep goes unnoticed: %s\n",
                   error.message_or("unknown error").c_str());
    }
    GNetworkMonitor* monitor = g_network_monitor_get_default();  // not ours to free
    const gulong network_watch =
        g_signal_connect(monitor, "network-changed", G_CALLBACK(on_network), this);
    g_main_loop_run(loop);
    g_signal_handler_disconnect(monitor, network_watch);
    if (sleep_watch != 0) g_dbus_connection_signal_unsubscribe(bus.get(), sleep_watch);
    g_main_context_pop_thread_default(context);
  }
};

SystemEvents::SystemEvents(std::function<void()> changed)
    : listener_(std::make_unique<Listener>()) {
  listener_->changed = std::move(changed);
  listener_->thread = std::thread([listener = listener_.get()] { listener->run(); });
}

SystemEvents::~SystemEvents() = default;

}  // namespace nimbrel
