// Linux: the desktop-wide proxy lives in GSettings, schema org.gnome.system.proxy, which GNOME,
// GIO's proxy resolver and most toolkits read.

#include <gio/gio.h>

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

}  // namespace

Status set_system_proxy(bool enable) {
  // g_settings_new aborts the process on an unknown schema, so look it up first.
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  GSettingsSchema* schema =
      source ? g_settings_schema_source_lookup(source, kSchema, TRUE) : nullptr;
  if (!schema) return Error{"系统代理设置不可用：未安装 GSettings 架构 org.gnome.system.proxy"};
  g_settings_schema_unref(schema);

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

}  // namespace nimbrel
