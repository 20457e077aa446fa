// The tray on Linux: an Ayatana AppIndicator (StatusNotifierItem) with the three-item menu.
// The protocol has no tooltip and no double-click: the tooltip text goes to the item's title,
// and the host's secondary activation (middle click) shows the window, as the README records.

#include <libayatana-appindicator/app-indicator.h>

#include <memory>
#include <string>
#include <utility>

#include "app/client_settings.h"
#include "app/tray_actions.h"
#include "app/tray_handle.h"
#include "common/glib_ptr.h"
#include "nimbrel/build_config.h"
#include "shell/shell_gtk.h"

namespace nimbrel {
namespace {

// Shows `item` as the chosen mode without choosing it again.
void mark_mode(GtkCheckMenuItem* item) {
  if (gtk_check_menu_item_get_active(item)) return;
  g_object_set_data(G_OBJECT(item), "nimbrel-marking", GINT_TO_POINTER(1));
  gtk_check_menu_item_set_active(item, TRUE);
  g_object_set_data(G_OBJECT(item), "nimbrel-marking", nullptr);
}

// The window's close asks this (minimise_on_close) whenever it comes.
void show_icon(AppIndicator* indicator, GtkWindow* window, bool shown) {
  app_indicator_set_status(indicator,
                           shown ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
  g_object_set_data(G_OBJECT(window), kMinimiseOnCloseKey, GINT_TO_POINTER(shown ? 0 : 1));
}

// Called from the command thread; GTK objects may only be touched on the GTK thread.
class AppIndicatorTray final : public TrayHandle {
 public:
  AppIndicatorTray(glib::Object<AppIndicator> indicator, GtkWindow* window,
                   GtkMenuItem* status_item, GtkCheckMenuItem* smart_item,
                   GtkCheckMenuItem* global_item)
      : indicator_(std::move(indicator)),
        window_(window),
        status_item_(status_item),
        smart_item_(smart_item),
        global_item_(global_item) {}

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

  void set_icon_shown(bool shown) override {
    on_gtk_thread(shown ? "1" : "", [](AppIndicatorTray* self, const std::string& on) {
      show_icon(self->indicator_.get(), self->window_, !on.empty());
    });
  }

  void set_proxy_mode(RoutingMode mode) override {
    on_gtk_thread(std::string(routing_mode_name(mode)),
                  [](AppIndicatorTray* self, const std::string& name) {
                    const bool global = routing_mode_from_name(name) == RoutingMode::kGlobal;
                    mark_mode(global ? self->global_item_ : self->smart_item_);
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
  GtkWindow* window_;         // lives as long as the program
  GtkMenuItem* status_item_;  // owned by the indicator's menu, as the two below
  GtkCheckMenuItem* smart_item_;
  GtkCheckMenuItem* global_item_;
};

struct TrayCallbacks {
  GtkWindow* window;
  std::function<void()> quit;
  App& app;
  CommandQueue& queue;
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

// "代理模式" with its two modes, the chosen one marked. A mode is chosen when its item becomes
// active; marking one from the client's side (mark_mode) chooses nothing.
GtkWidget* proxy_mode_menu(TrayCallbacks* callbacks, RoutingMode chosen) {
  GtkWidget* submenu = gtk_menu_new();
  GSList* group = nullptr;
  for (const RoutingMode mode : {RoutingMode::kSmart, RoutingMode::kGlobal}) {
    GtkWidget* item = gtk_radio_menu_item_new_with_label(
        group, mode == RoutingMode::kGlobal ? kGlobalModeText : kSmartModeText);
    group = gtk_radio_menu_item_get_group(GTK_RADIO_MENU_ITEM(item));
    gtk_widget_set_name(item,
                        mode == RoutingMode::kGlobal ? "tray-mode-global" : "tray-mode-smart");
    g_object_set_data(G_OBJECT(item), "nimbrel-mode", GINT_TO_POINTER(static_cast<int>(mode)));
    if (mode == chosen) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), TRUE);
    g_signal_connect(item, "toggled", G_CALLBACK(+[](GtkCheckMenuItem* self, gpointer data) {
                       if (!gtk_check_menu_item_get_active(self)) return;
                       if (g_object_get_data(G_OBJECT(self), "nimbrel-marking")) return;
                       auto* c = static_cast<TrayCallbacks*>(data);
                       const auto picked = static_cast<RoutingMode>(
                           GPOINTER_TO_INT(g_object_get_data(G_OBJECT(self), "nimbrel-mode")));
                       choose_proxy_mode_from_tray(c->app, c->queue, picked);
                     }),
                     callbacks);
    gtk_menu_shell_append(GTK_MENU_SHELL(submenu), item);
  }
  GtkWidget* parent = gtk_menu_item_new_with_label(kProxyModeMenuText);
  gtk_widget_set_name(parent, "tray-mode");
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(parent), submenu);
  return parent;
}

}  // namespace

Status create_tray(App& app, GtkWindow* window, CommandQueue& queue, std::function<void()> quit) {
  NIMBREL_TRY_ASSIGN(const std::string icon_dir, write_tray_icon());

  // Ours until the indicator takes its own reference; the callbacks go with the menu.
  const auto menu_ref = glib::adopt(GTK_WIDGET(g_object_ref_sink(gtk_menu_new())));
  GtkWidget* menu = menu_ref.get();
  auto* callbacks = new TrayCallbacks{window, std::move(quit), app, queue};
  g_object_set_data_full(G_OBJECT(menu), "nimbrel-tray-callbacks", callbacks,
                         [](gpointer data) { delete static_cast<TrayCallbacks*>(data); });
  GtkWidget* show_item = gtk_menu_item_new_with_label("显示主界面");
  GtkWidget* status_item = gtk_menu_item_new_with_label("未连接");
  GtkWidget* mode_item = proxy_mode_menu(callbacks, proxy_mode(app));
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
  for (GtkWidget* item : {show_item, status_item, mode_item, quit_item}) {
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);

  auto indicator = glib::adopt(app_indicator_new_with_path(
      "main-tray", "nimbrel-tray", APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_dir.c_str()));
  if (!indicator) return Error{"tray icon could not be created"};
  app_indicator_set_title(indicator.get(), kProductName);
  app_indicator_set_menu(indicator.get(), GTK_MENU(menu));
  app_indicator_set_secondary_activate_target(indicator.get(), show_item);
  show_icon(indicator.get(), window, tray_icon_enabled(app));

  GList* modes = gtk_container_get_children(
      GTK_CONTAINER(gtk_menu_item_get_submenu(GTK_MENU_ITEM(mode_item))));
  auto* smart_item = GTK_CHECK_MENU_ITEM(g_list_nth_data(modes, 0));
  auto* global_item = GTK_CHECK_MENU_ITEM(g_list_nth_data(modes, 1));
  g_list_free(modes);
  *app.state.tray_menu.lock() = std::make_shared<AppIndicatorTray>(
      std::move(indicator), window, GTK_MENU_ITEM(status_item), smart_item, global_item);
  return {};
}

}  // namespace nimbrel
