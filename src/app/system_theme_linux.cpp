/*
 * Decides whether the desktop wants a dark look by asking two sources in turn: the GSettings
 * color-scheme key, then GTK 3's settings.ini in the user's config directory. One yes is enough,
 * and a source that is missing or cannot be read counts as no.
 */
#include <gio/gio.h>

#include <cstring>
#include <string>

#include "app/system_theme.h"
#include "common/glib_ptr.h"

namespace nimbrel {
namespace {

constexpr char kInterfaceSchema[] = "org.gnome.desktop.interface";

// g_settings_new aborts the process on an unknown schema or key, so both are looked up first.
bool color_scheme_is_dark() {
  // GLib owns the default source, so it is not released here, unlike the schema looked up from it.
  // It is null when no schemas are installed.
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return false;
  const glib::Owned<GSettingsSchema, g_settings_schema_unref> schema(
      g_settings_schema_source_lookup(source, kInterfaceSchema, TRUE));
  if (!schema || !g_settings_schema_has_key(schema.get(), "color-scheme")) return false;
  const auto settings = glib::adopt(g_settings_new(kInterfaceSchema));
  const glib::String scheme(g_settings_get_string(settings.get(), "color-scheme"));
  return scheme && std::strcmp(scheme.get(), "prefer-dark") == 0;
}

bool gtk_settings_prefer_dark() {
  const std::string path = std::string(g_get_user_config_dir()) + "/gtk-3.0/settings.ini";
  const glib::KeyFile file(g_key_file_new());
  if (!g_key_file_load_from_file(file.get(), path.c_str(), G_KEY_FILE_NONE, nullptr)) return false;
  // A missing group or key also gives FALSE, so no error needs to be collected.
  return g_key_file_get_boolean(file.get(), "Settings", "gtk-application-prefer-dark-theme",
                                nullptr) == TRUE;
}

}  // namespace

bool system_prefers_dark() { return color_scheme_is_dark() || gtk_settings_prefer_dark(); }

}  // namespace nimbrel
