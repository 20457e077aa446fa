// The main window: GTK 3 + WebKitGTK, the embedded page under our own scheme, and the window's end
// of the command bridge.

#include <memory>
#include <string>
#include <string_view>

#include "app/page_bridge.h"
#include "app/url_check.h"
#include "common/glib_ptr.h"
#include "shell/bridge_script.h"
#include "shell/page_assets.h"
#include "shell/shell_gtk.h"

namespace nimbrel {
namespace {

struct Shell {
  App& app;
  CommandQueue& queue;
  WebKitWebView* view = nullptr;
};

void serve_asset(WebKitURISchemeRequest* request, gpointer) {
  const std::string path = webkit_uri_scheme_request_get_path(request);
  // Only the listed assets are reachable, by their exact paths.
  const WebAsset* asset = find_web_asset(path.empty() ? "/" : path);
  const glib::Bytes bytes(asset ? embedded_resource((std::string("/web") + asset->path).c_str())
                                : nullptr);
  if (!bytes) {
    const glib::Owned<GError, g_error_free> error(
        g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path.c_str()));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  const auto stream = glib::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  webkit_uri_scheme_request_finish(request, stream.get(),
                                   static_cast<gint64>(g_bytes_get_size(bytes.get())), asset->mime);
}

bool is_own_page(const char* uri) { return uri && is_under_origin(uri, kWebKitPageOrigin); }

// Everything the page can reach is our own scheme; other addresses go through open_site.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_page(uri)) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

struct PendingReply {
  glib::Owned<WebKitScriptMessageReply, webkit_script_message_reply_unref> reply;
  glib::Object<JSCContext> context;
  std::string answer;
};

gboolean deliver_reply(gpointer data) {
  std::unique_ptr<PendingReply> pending(static_cast<PendingReply*>(data));
  const auto value =
      glib::adopt(jsc_value_new_from_json(pending->context.get(), pending->answer.c_str()));
  webkit_script_message_reply_return_value(pending->reply.get(), value.get());
  return G_SOURCE_REMOVE;
}

// Called on the GTK thread for each posted request; the command runs on the command thread and
// the answer is handed back to the GTK thread, which alone may touch WebKit objects.
gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* message,
                           WebKitScriptMessageReply* reply, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  auto* pending =
      new PendingReply{decltype(PendingReply::reply)(webkit_script_message_reply_ref(reply)),
                       glib::adopt(JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))),
                       {}};
  if (!is_own_page(webkit_web_view_get_uri(shell->view))) {
    pending->answer = page_error_answer(nullptr, "bridge: request from a page that is not ours");
    deliver_reply(pending);
    return TRUE;
  }
  const glib::String json(jsc_value_to_json(message, 0));
  std::string request = json ? json.get() : "";
  submit_page_request(shell->app, shell->queue, std::move(request), [pending](std::string answer) {
    pending->answer = std::move(answer);
    g_main_context_invoke(nullptr, deliver_reply, pending);
  });
  return TRUE;
}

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

Result<GtkWindow*> create_main_window(GtkApplication* application, App& app, CommandQueue& queue) {
  NIMBREL_TRY_ASSIGN(const auto data_dir, app.services.app_data_dir());
  const std::string storage = (data_dir / "webview").string();
  const std::string cache =
      std::string(g_get_user_cache_dir()) + "/" + build_config::kAppId + "/webview";

  const auto data = glib::adopt(webkit_website_data_manager_new(
      "base-data-directory", storage.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  const auto context = glib::adopt(webkit_web_context_new_with_website_data_manager(data.get()));
  webkit_web_context_register_uri_scheme(context.get(), kWebKitPageScheme, serve_asset, nullptr,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, kWebKitPageScheme);

  const auto content = glib::adopt(webkit_user_content_manager_new());
  const glib::Owned<WebKitUserScript, webkit_user_script_unref> bridge(webkit_user_script_new(
      bridge_script(kWebKitTransport).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(content.get(), bridge.get());

  // The page is a few flat shapes in a small window: painting it on the CPU is cheap, while the
  // GPU path on a machine without a GPU (software GL) costs milliseconds per animation frame and
  // about 50 MiB more in the web process.
  const auto settings = glib::adopt(webkit_settings_new_with_settings(
      "enable-javascript", TRUE, "enable-developer-extras", NIMBREL_DEVELOPER_TOOLS,
      "javascript-can-access-clipboard", FALSE, "hardware-acceleration-policy",
      WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr));

  // The view takes its own references to the context, the content manager and the settings.
  GtkWidget* view_widget = GTK_WIDGET(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), "user-content-manager",
                   content.get(), "settings", settings.get(), nullptr));
  auto* view = WEBKIT_WEB_VIEW(view_widget);

  // Lives as long as the process: the window is never destroyed, only hidden.
  auto* shell = new Shell{app, queue, view};
  g_signal_connect(content.get(), "script-message-with-reply-received::nimbrel",
                   G_CALLBACK(on_bridge_message), shell);
  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), "nimbrel",
                                                                         nullptr);
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), nullptr);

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
  gtk_container_add(GTK_CONTAINER(window), view_widget);

  install_test_hooks(view);
  webkit_web_view_load_uri(view, (std::string(kWebKitPageOrigin) + kPageIndexPath).c_str());
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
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
