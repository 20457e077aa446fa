// The tray on Linux: an Ayatana AppIndicator (StatusNotifierItem) with its menu.
// The protocol has no tooltip and no double-click: the tooltip text goes to the item's title,
// and the host's secondary activation (middle click) shows the window, as the README records.

#include <libayatana-appindicator/app-indicator.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "app/client_settings.h"
#include "app/tray_actions.h"
#include "app/tray_handle.h"
#include "app/tray_menu.h"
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

struct TrayCallbacks {
  GtkWindow* window;
  std::function<void()> quit;
  App& app;
  CommandQueue& queue;
};

constexpr char kIconName[] = "nimbrel-tray";
constexpr char kConnectedIconName[] = "nimbrel-tray-connected";

// The items the client rewrites; all owned by the indicator's menu.
struct TrayItems {
  GtkMenuItem* status;
  GtkMenuItem* connect;
  GtkMenuItem* nodes;
  GtkCheckMenuItem* smart;
  GtkCheckMenuItem* global;
};

// A node of the node list: chosen when activated, unless it is the one connected.
GtkWidget* node_item(TrayCallbacks* callbacks, const TrayNodeEntry& entry) {
  GtkWidget* item = gtk_check_menu_item_new_with_label(entry.label.c_str());
  gtk_check_menu_item_set_draw_as_radio(GTK_CHECK_MENU_ITEM(item), TRUE);
  gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry.current);
  g_object_set_data_full(G_OBJECT(item), "nimbrel-node", new NodeInfo(entry.node),
                         [](gpointer node) { delete static_cast<NodeInfo*>(node); });
  g_object_set_data(G_OBJECT(item), "nimbrel-current", GINT_TO_POINTER(entry.current ? 1 : 0));
  g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* self, gpointer data) {
                     if (g_object_get_data(G_OBJECT(self), "nimbrel-current")) return;
                     auto* c = static_cast<TrayCallbacks*>(data);
                     const auto* node =
                         static_cast<NodeInfo*>(g_object_get_data(G_OBJECT(self), "nimbrel-node"));
                     choose_node_from_tray(c->app, c->queue, *node);
                   }),
                   callbacks);
  return item;
}

// Called from the command thread; GTK objects may only be touched on the GTK thread.
class AppIndicatorTray final : public TrayHandle {
 public:
  AppIndicatorTray(glib::Object<AppIndicator> indicator, GtkWindow* window, TrayItems items,
                   TrayCallbacks* callbacks)
      : indicator_(std::move(indicator)), window_(window), items_(items), callbacks_(callbacks) {}

  void set_status_text(const std::string& text) override {
    on_gtk_thread(text, [](AppIndicatorTray* self, const std::string& t) {
      gtk_menu_item_set_label(self->items_.status, t.c_str());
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
                    mark_mode(global ? self->items_.global : self->items_.smart);
                  });
  }

  void set_menu_state(const TrayMenuState& menu) override {
    run_on_gtk([menu](AppIndicatorTray* self) { self->show_menu_state(menu); });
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

  struct Task {
    AppIndicatorTray* self;
    std::function<void(AppIndicatorTray*)> run;
  };

  // Same queue and priority as on_gtk_thread, so the two kinds of update keep their order.
  void run_on_gtk(std::function<void(AppIndicatorTray*)> run) {
    g_main_context_invoke(
        nullptr,
        [](gpointer data) -> gboolean {
          std::unique_ptr<Task> task(static_cast<Task*>(data));
          task->run(task->self);
          return G_SOURCE_REMOVE;
        },
        new Task{this, std::move(run)});
  }

  // The probes of a long list ask often; the menu is rebuilt only when it changes.
  void show_menu_state(const TrayMenuState& menu) {
    if (shown_ && menu == last_) return;
    shown_ = true;
    last_ = menu;
    gtk_menu_item_set_label(items_.connect,
                            menu.connected ? kTrayDisconnectText : kTrayConnectText);
    gtk_widget_set_sensitive(GTK_WIDGET(items_.connect), menu.can_connect);
    GtkWidget* list = gtk_menu_item_get_submenu(items_.nodes);
    GList* old = gtk_container_get_children(GTK_CONTAINER(list));
    for (GList* i = old; i; i = i->next) gtk_widget_destroy(GTK_WIDGET(i->data));
    g_list_free(old);
    for (const TrayNodeEntry& entry : menu.nodes) {
      gtk_menu_shell_append(GTK_MENU_SHELL(list), node_item(callbacks_, entry));
    }
    gtk_widget_show_all(list);
    gtk_widget_set_sensitive(GTK_WIDGET(items_.nodes), !menu.nodes.empty());
    app_indicator_set_icon_full(indicator_.get(), menu.connected ? kConnectedIconName : kIconName,
                                menu.connected ? "已连接" : "未连接");
  }

  // Let go of on the GTK thread when the application state goes, after the loop has ended.
  glib::Object<AppIndicator> indicator_;
  GtkWindow* window_;  // lives as long as the program
  TrayItems items_;
  TrayCallbacks* callbacks_;  // the menu's, as long as the indicator holds the menu
  // GTK thread only.
  bool shown_ = false;
  TrayMenuState last_;
};

// The icon with a green dot in its lower right corner: connected.
Status write_connected_icon(GBytes* bytes, const std::string& path) {
  const auto stream = glib::adopt(g_memory_input_stream_new_from_bytes(bytes));
  glib::ErrorSlot error;
  const auto pixbuf = glib::adopt(gdk_pixbuf_new_from_stream(stream.get(), nullptr, error.out()));
  if (!pixbuf) return Error{error.message_or("")};
  const int w = gdk_pixbuf_get_width(pixbuf.get());
  const int h = gdk_pixbuf_get_height(pixbuf.get());
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(surface);
  gdk_cairo_set_source_pixbuf(cr, pixbuf.get(), 0, 0);
  cairo_paint(cr);
  const double r = w * 0.2;
  cairo_arc(cr, w - r - w * 0.02, h - r - h * 0.02, r, 0, 2 * G_PI);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_fill_preserve(cr);
  cairo_arc(cr, w - r - w * 0.02, h - r - h * 0.02, r * 0.72, 0, 2 * G_PI);
  cairo_set_source_rgb(cr, 0x2b / 255.0, 0xc4 / 255.0, 0x8a / 255.0);
  cairo_fill(cr);
  cairo_destroy(cr);
  const cairo_status_t written = cairo_surface_write_to_png(surface, path.c_str());
  cairo_surface_destroy(surface);
  if (written != CAIRO_STATUS_SUCCESS) return Error{cairo_status_to_string(written)};
  return {};
}

// StatusNotifierItem hosts take the icon as a file in a theme folder, not as pixels.
Result<std::string> write_tray_icons() {
  const glib::Bytes bytes(embedded_resource("/icons/icon-128.png"));
  if (!bytes) return Error{"缺少默认窗口图标"};
  std::string dir = std::string(g_get_user_runtime_dir()) + "/" + build_config::kAppId + "-tray";
  g_mkdir_with_parents(dir.c_str(), 0700);
  gsize size = 0;
  const auto* data = static_cast<const gchar*>(g_bytes_get_data(bytes.get(), &size));
  glib::ErrorSlot error;
  if (!g_file_set_contents((dir + "/" + kIconName + ".png").c_str(), data,
                           static_cast<gssize>(size), error.out())) {
    return Error{error.message_or("")};
  }
  NIMBREL_TRY(write_connected_icon(bytes.get(), dir + "/" + kConnectedIconName + ".png"));
  return dir;
}

// "连接"/"断开" and the node list, filled by the first menu state.
GtkWidget* connect_item(TrayCallbacks* callbacks) {
  GtkWidget* item = gtk_menu_item_new_with_label(kTrayConnectText);
  gtk_widget_set_name(item, "tray-connect");
  gtk_widget_set_sensitive(item, FALSE);
  g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                     auto* c = static_cast<TrayCallbacks*>(data);
                     toggle_connection_from_tray(c->app, c->queue);
                   }),
                   callbacks);
  return item;
}

GtkWidget* nodes_item() {
  GtkWidget* item = gtk_menu_item_new_with_label(kTrayNodesText);
  gtk_widget_set_name(item, "tray-nodes");
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), gtk_menu_new());
  gtk_widget_set_sensitive(item, FALSE);
  return item;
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
  NIMBREL_TRY_ASSIGN(const std::string icon_dir, write_tray_icons());

  // Ours until the indicator takes its own reference; the callbacks go with the menu.
  const auto menu_ref = glib::adopt(GTK_WIDGET(g_object_ref_sink(gtk_menu_new())));
  GtkWidget* menu = menu_ref.get();
  auto* callbacks = new TrayCallbacks{window, std::move(quit), app, queue};
  g_object_set_data_full(G_OBJECT(menu), "nimbrel-tray-callbacks", callbacks,
                         [](gpointer data) { delete static_cast<TrayCallbacks*>(data); });
  GtkWidget* show_item = gtk_menu_item_new_with_label("显示主界面");
  GtkWidget* status_item = gtk_menu_item_new_with_label("未连接");
  GtkWidget* connect = connect_item(callbacks);
  GtkWidget* nodes = nodes_item();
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
  for (GtkWidget* item : {show_item, status_item, connect, nodes, mode_item, quit_item}) {
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);

  auto indicator = glib::adopt(app_indicator_new_with_path(
      "main-tray", kIconName, APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_dir.c_str()));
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
  const TrayItems items{GTK_MENU_ITEM(status_item), GTK_MENU_ITEM(connect), GTK_MENU_ITEM(nodes),
                        smart_item, global_item};
  *app.state.tray_menu.lock() =
      std::make_shared<AppIndicatorTray>(std::move(indicator), window, items, callbacks);
  refresh_tray_menu(app);
  return {};
}

}  // namespace nimbrel
