// The main window: GTK 3, hidden instead of closed, holding the page (page_gtk.cpp) once the
// start has put it there.

#include <string>

#include "common/glib_ptr.h"
#include "shell/shell_gtk.h"

namespace nimbrel {
namespace {

gboolean hide_on_close(GtkWidget* window, GdkEvent*, gpointer) {
  gtk_widget_hide(window);
  return TRUE;
}

void set_window_icons(GtkWindow* window) {
  GList* icons = nullptr;
  for (const char* size : {"16", "32", "48", "128", "256"}) {
    const glib::Bytes bytes(
        embedded_resource((std::string("/icons/icon-") + size + ".png").c_str()));
    if (!bytes) continue;
    const auto stream = glib::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
    if (GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(stream.get(), nullptr, nullptr)) {
      icons = g_list_append(icons, pixbuf);
    }
  }
  gtk_window_set_default_icon_list(icons);
  gtk_window_set_icon_list(window, icons);
  g_list_free_full(icons, g_object_unref);
}

}  // namespace

GtkWindow* create_main_window(GtkApplication* application) {
  GtkWidget* window = gtk_application_window_new(application);
  gtk_window_set_title(GTK_WINDOW(window), kMainWindowTitle);
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 528);
  GdkGeometry minimum{};
  minimum.min_width = 360;
  minimum.min_height = 480;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &minimum, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(GTK_WINDOW(window), TRUE);
  set_window_icons(GTK_WINDOW(window));
  g_signal_connect(window, "delete-event", G_CALLBACK(hide_on_close), nullptr);
  return GTK_WINDOW(window);
}

void show_main_window(GtkWindow* window) {
  if (!window) return;
  gtk_widget_show(GTK_WIDGET(window));
  gtk_window_deiconify(window);
  gtk_window_present(window);
}

GBytes* embedded_resource(const char* path) {
  std::string full = std::string("/app/nimbrel") + path;
  return g_resources_lookup_data(full.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
}

}  // namespace nimbrel
