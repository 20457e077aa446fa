// The page in WebKitGTK: the embedded assets served under our own scheme, the script bridge over
// a script message handler, commands on the command thread, answers handed back on the GTK
// thread.

#include <memory>
#include <string>

#include "app/page_bridge.h"
#include "app/url_check.h"
#include "common/glib_ptr.h"
#include "shell/bridge_script.h"
#include "shell/page_assets.h"
#include "shell/shell_gtk.h"

namespace nimbrel {
namespace {

// What the bridge needs, owned by the view and let go of with it.
struct PageBridge {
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

// Everything the page can reach is our own scheme; other addresses go through open_site.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri &&
      is_under_origin(uri, kWebKitPageOrigin)) {
    return FALSE;
  }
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
  auto* bridge = static_cast<PageBridge*>(data);
  const char* page = webkit_web_view_get_uri(bridge->view);
  if (!accept_page_message(bridge->app, page ? page : "", kWebKitPageOrigin)) return TRUE;
  auto* pending =
      new PendingReply{decltype(PendingReply::reply)(webkit_script_message_reply_ref(reply)),
                       glib::adopt(JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))),
                       {}};
  const glib::String json(jsc_value_to_json(message, 0));
  std::string request = json ? json.get() : "";
  submit_page_request(bridge->app, bridge->queue, std::move(request),
                      [pending](std::string answer) {
                        pending->answer = std::move(answer);
                        g_main_context_invoke(nullptr, deliver_reply, pending);
                      });
  return TRUE;
}

void delete_bridge(gpointer data, GClosure*) { delete static_cast<PageBridge*>(data); }

}  // namespace

Result<GtkWidget*> create_page_view(App& app, CommandQueue& queue) {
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

  // The content manager, which the view keeps, owns the bridge: it goes with its handler.
  g_signal_connect_data(content.get(), "script-message-with-reply-received::nimbrel",
                        G_CALLBACK(on_bridge_message), new PageBridge{app, queue, view},
                        delete_bridge, GConnectFlags(0));
  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), "nimbrel",
                                                                         nullptr);
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
  return view_widget;
}

void open_page(GtkWidget* view) {
  install_test_hooks(WEBKIT_WEB_VIEW(view));
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view),
                           (std::string(kWebKitPageOrigin) + kPageIndexPath).c_str());
}

}  // namespace nimbrel
