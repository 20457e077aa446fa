// The tray on Linux: an Ayatana AppIndicator (StatusNotifierItem) with the three-item menu.
// The protocol has no tooltip and no double-click: the tooltip text goes to the item's title,
// and the host's secondary activation (middle click) shows the window, as the README records.

#include <libayatana-appindicator/app-indicator.h>

#include <memory>
#include <string>
#include <utility>

#include "app/tray_handle.h"
#include "common/glib_ptr.h"
#include "nimbrel/build_config.h"
#include "shell/shell_gtk.h"

namespace nimbrel {
namespace {

// Called from the command thread; GTK objects may only be touched on the GTK thread.
class AppIndicatorTray final : public TrayHandle {
 public:
  AppIndicatorTray(glib::Object<AppIndicator> indicator, GtkMenuItem* status_item)
      : indicator_(std::move(indicator)), status_item_(status_item) {}

  void set_status_text(const std::string& text) override {
    on_gtk_thread(text, [](AppIndicatorTray* self, const std::string& t) {
      gtk_menu_item_set_label(self->status_item_, t.c_str());
    });
  }

  void set_tooltip(const std::string& text) override {
    on_gtk_thread(text, [](AppIndicatorTray* self, const std::string& t) {
      app_indicator_set_title(self->indicator_.get(), t.c_str());
    });
  }

 private:
  using Apply = void (*)(AppIndicatorTray*, const std::string&);
  struct Update {
    AppIndicatorTray* self;
    std::string text;
    Apply apply;
  };

  // Updates are queued at one priority from one thread, so they land in the order they were made.
  void on_gtk_thread(const std::string& text, Apply apply) {
    g_main_context_invoke(
        nullptr,
        [](gpointer data) -> gboolean {
          std::unique_ptr<Update> update(static_cast<Update*>(data));
          update->apply(update->self, update->text);
          return G_SOURCE_REMOVE;
        },
        new Update{this, text, apply});
  }

  // Let go of on the GTK thread when the application state goes, after the loop has ended.
  glib::Object<AppIndicator> indicator_;
  GtkMenuItem* status_item_;  // owned by the indicator's menu
};

struct TrayCallbacks {
  GtkWindow* window;
  std::function<void()> quit;
};

// StatusNotifierItem hosts take the icon as a file in a theme folder, not as pixels.
Result<std::string> write_tray_icon() {
  const glib::Bytes bytes(embedded_resource("/icons/icon-128.png"));
  if (!bytes) return Error{"缺少默认窗口图标"};
  std::string dir = std::string(g_get_user_runtime_dir()) + "/" + build_config::kAppId + "-tray";
  g_mkdir_with_parents(dir.c_str(), 0700);
  gsize size = 0;
  const auto* data = static_cast<const gchar*>(g_bytes_get_data(bytes.get(), &size));
  glib::ErrorSlot error;
  if (!g_file_set_contents((dir + "/nimbrel-tray.png").c_str(), data, static_cast<gssize>(size),
                           error.out())) {
    return Error{error.message_or("")};
  }
  return dir;
}

}  // namespace

Status create_tray(App& app, GtkWindow* window, std::function<void()> quit) {
  NIMBREL_TRY_ASSIGN(const std::string icon_dir, write_tray_icon());

  // Ours until the indicator takes its own reference; the callbacks go with the menu.
  const auto menu_ref = glib::adopt(GTK_WIDGET(g_object_ref_sink(gtk_menu_new())));
  GtkWidget* menu = menu_ref.get();
  auto* callbacks = new TrayCallbacks{window, std::move(quit)};
  g_object_set_data_full(G_OBJECT(menu), "nimbrel-tray-callbacks", callbacks,
                         [](gpointer data) { delete static_cast<TrayCallbacks*>(data); });
  GtkWidget* show_item = gtk_menu_item_new_with_label("显示主界面");
  GtkWidget* status_item = gtk_menu_item_new_with_label("未连接");
  GtkWidget* quit_item = gtk_menu_item_new_with_label("退出");
  gtk_widget_set_name(show_item, "tray-show");
  gtk_widget_set_name(status_item, "tray-status");
  gtk_widget_set_name(quit_item, "tray-quit");
  gtk_widget_set_sensitive(status_item, FALSE);
  g_signal_connect(show_item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                     show_main_window(static_cast<TrayCallbacks*>(data)->window);
                   }),
                   callbacks);
  g_signal_connect(quit_item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                     static_cast<TrayCallbacks*>(data)->quit();
                   }),
                   callbacks);
  for (GtkWidget* item : {show_item, status_item, quit_item}) {
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);

  auto indicator = glib::adopt(app_indicator_new_with_path(
      "main-tray", "nimbrel-tray", APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_dir.c_str()));
  if (!indicator) return Error{"tray icon could not be created"};
  app_indicator_set_title(indicator.get(), kProductName);
  app_indicator_set_menu(indicator.get(), GTK_MENU(menu));
  app_indicator_set_secondary_activate_target(indicator.get(), show_item);
  app_indicator_set_status(indicator.get(), APP_INDICATOR_STATUS_ACTIVE);

  *app.state.tray_menu.lock() =
      std::make_shared<AppIndicatorTray>(std::move(indicator), GTK_MENU_ITEM(status_item));
  return {};
}

}  // namespace nimbrel
