// Linux: the desktop-wide proxy lives in GSettings, schema org.gnome.system.proxy, which GNOME,
// GIO's proxy resolver and most toolkits read.

#include <gio/gio.h>

#include <string>

#include "engine/system_proxy.h"

namespace nimbrel {
namespace {

constexpr char kSchema[] = "org.gnome.system.proxy";

struct SettingsRef {
  GSettings* settings;
  ~SettingsRef() {
    if (settings) g_object_unref(settings);
  }
};

bool set_server(GSettings* parent, const char* child_name) {
  SettingsRef child{g_settings_get_child(parent, child_name)};
  return g_settings_set_string(child.settings, "host", "127.0.0.1") &&
         g_settings_set_int(child.settings, "port", 10809);
}

// g_settings_new aborts the process on an unknown schema, so look it up first.
bool schema_installed() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  GSettingsSchema* schema =
      source ? g_settings_schema_source_lookup(source, kSchema, TRUE) : nullptr;
  if (!schema) return false;
  g_settings_schema_unref(schema);
  return true;
}

std::string string_key(GSettings* settings, const char* key) {
  gchar* value = g_settings_get_string(settings, key);
  std::string out = value ? value : "";
  g_free(value);
  return out;
}

bool server_is_ours(GSettings* parent, const char* child_name) {
  SettingsRef child{g_settings_get_child(parent, child_name)};
  return string_key(child.settings, "host") == "127.0.0.1" &&
         g_settings_get_int(child.settings, "port") == 10809;
}

}  // namespace

Status set_system_proxy(bool enable) {
  if (!schema_installed()) {
    return Error{"系统代理设置不可用：未安装 GSettings 架构 org.gnome.system.proxy"};
  }

  SettingsRef proxy{g_settings_new(kSchema)};
  bool ok;
  if (enable) {
    ok = g_settings_set_string(proxy.settings, "mode", "manual") &&
         set_server(proxy.settings, "http") && set_server(proxy.settings, "https");
  } else {
    ok = g_settings_set_string(proxy.settings, "mode", "none");
  }
  g_settings_sync();
  if (!ok) return Error{"系统代理设置不可写：org.gnome.system.proxy"};
  return {};
}

bool system_proxy_is_ours() {
  if (!schema_installed()) return false;
  SettingsRef proxy{g_settings_new(kSchema)};
  return string_key(proxy.settings, "mode") == "manual" && server_is_ours(proxy.settings, "http") &&
         server_is_ours(proxy.settings, "https");
}

}  // namespace nimbrel
