// Linux: the desktop-wide proxy lives in GSettings, schema org.gnome.system.proxy, which GNOME,
// GIO's proxy resolver and most toolkits read.

#include <gio/gio.h>

#include <future>
#include <string>
#include <thread>

#include "common/glib_ptr.h"
#include "engine/core_ports.h"
#include "engine/system_proxy.h"

namespace nimbrel {
namespace {

constexpr char kSchema[] = "org.gnome.system.proxy";

bool set_server(GSettings* parent, const char* child_name) {
  const auto child = glib::adopt(g_settings_get_child(parent, child_name));
  return g_settings_set_string(child.get(), "host", kCoreHost) &&
         g_settings_set_int(child.get(), "port", kCoreHttpPort);
}

// g_settings_new aborts the process on an unknown schema, so look it up first.
bool schema_installed() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  return glib::Owned<GSettingsSchema, g_settings_schema_unref>(
             source ? g_settings_schema_source_lookup(source, kSchema, TRUE) : nullptr) != nullptr;
}

std::string string_key(GSettings* settings, const char* key) {
  const glib::String value(g_settings_get_string(settings, key));
  return value ? value.get() : "";
}

bool server_is_ours(GSettings* parent, const char* child_name) {
  const auto child = glib::adopt(g_settings_get_child(parent, child_name));
  return string_key(child.get(), "host") == kCoreHost &&
         g_settings_get_int(child.get(), "port") == kCoreHttpPort;
}

// All GSettings work of the process happens on one thread of its own that runs a loop. The
// settings backend watches its store from the context it is first made in and delivers change
// notices there; on this thread that context always runs, so the notices never pile up (the
// headless runner has no loop of its own) and the backend's reloads when another program changes
// the store never run beside a read or a write of ours (the key-file backend is not safe for
// that, and the read-back after a write then saw half a reload).
class SettingsThread {
 public:
  SettingsThread() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    std::thread([this] {
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
    }).detach();
  }

  /// Runs `work` on the settings thread and returns its result.
  template <typename Work>
  auto run(Work work) -> decltype(work()) {
    using Value = decltype(work());
    struct Call {
      Work& work;
      std::promise<Value> done;
    } call{work, {}};
    auto result = call.done.get_future();
    g_main_context_invoke(
        context_,
        [](gpointer data) -> gboolean {
          auto& c = *static_cast<Call*>(data);
          c.done.set_value(c.work());
          return G_SOURCE_REMOVE;
        },
        &call);
    return result.get();
  }

 private:
  GMainContext* context_;
  GMainLoop* loop_;
};

// Made on first use and kept to the process's end, as GLib keeps its own worker threads.
SettingsThread& settings_thread() {
  static auto* thread = new SettingsThread;
  return *thread;
}

bool is_ours(GSettings* proxy) {
  return string_key(proxy, "mode") == "manual" && server_is_ours(proxy, "http") &&
         server_is_ours(proxy, "https");
}

// On the settings thread.
Status write_system_proxy(bool enable) {
  bool ok;
  {
    const auto proxy = glib::adopt(g_settings_new(kSchema));
    if (enable) {
      ok = g_settings_set_string(proxy.get(), "mode", "manual") &&
           set_server(proxy.get(), "http") && set_server(proxy.get(), "https");
    } else {
      ok = g_settings_set_string(proxy.get(), "mode", "none");
    }
    g_settings_sync();
  }
  if (!ok) return Error{"系统代理设置不可写：org.gnome.system.proxy"};
  // A backend may accept a write it then fails to store (dconf without a session bus): only what
  // a fresh read shows has taken.
  const auto fresh = glib::adopt(g_settings_new(kSchema));
  const bool took = enable ? is_ours(fresh.get()) : string_key(fresh.get(), "mode") == "none";
  if (!took) return Error{kProxyNotTakenText};
  return {};
}

}  // namespace

Status set_system_proxy(bool enable) {
  if (!schema_installed()) {
    return Error{"系统代理设置不可用：未安装 GSettings 架构 org.gnome.system.proxy"};
  }
  return settings_thread().run([enable] { return write_system_proxy(enable); });
}

bool system_proxy_is_ours() {
  if (!schema_installed()) return false;
  return settings_thread().run([] {
    const auto proxy = glib::adopt(g_settings_new(kSchema));
    return is_ours(proxy.get());
  });
}

}  // namespace nimbrel
