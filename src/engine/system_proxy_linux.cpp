// Linux: the desktop-wide proxy lives in GSettings, schema org.gnome.system.proxy, which GNOME,
// GIO's proxy resolver and most toolkits read.

#include <gio/gio.h>

#include <string>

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

// GSettings delivers its change notices to the calling thread's default main context, the
// global one on the command thread. The window's loop runs that; the headless runner has no loop,
// so every write used to leave its notices queued there for good. Whoever can take the global
// context (the runner's threads; never a thread already inside its loop, nor one beside the
// window's running loop) drains it once the settings are done with.
class DrainGlobalContext {
 public:
  DrainGlobalContext() = default;
  ~DrainGlobalContext() {
    if (g_main_context_is_owner(nullptr) || !g_main_context_acquire(nullptr)) return;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_main_context_release(nullptr);
  }
  DrainGlobalContext(const DrainGlobalContext&) = delete;
  DrainGlobalContext& operator=(const DrainGlobalContext&) = delete;
};

bool is_ours(GSettings* proxy) {
  return string_key(proxy, "mode") == "manual" && server_is_ours(proxy, "http") &&
         server_is_ours(proxy, "https");
}

}  // namespace

Status set_system_proxy(bool enable) {
  if (!schema_installed()) {
    return Error{"系统代理设置不可用：未安装 GSettings 架构 org.gnome.system.proxy"};
  }

  const DrainGlobalContext drain;  // first: drains after every GSettings object below is gone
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

bool system_proxy_is_ours() {
  if (!schema_installed()) return false;
  const DrainGlobalContext drain;
  const auto proxy = glib::adopt(g_settings_new(kSchema));
  return is_ours(proxy.get());
}

}  // namespace nimbrel
