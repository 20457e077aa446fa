/* The floor for the footprint figures: a bare GTK 3 + WebKitGTK 4.1 window showing one small page,
 * with nothing of the client in it. Like the client's test copy, it appends
 * "first-script <ms since epoch>" to $NIMBREL_TEST_OUT when the page's first script runs, appends
 * every other message posted to `nimbrelTest`, and runs $NIMBREL_TEST_SCRIPT after the load.
 * Its handler `nimbrel` answers each request the way the client's bridge does (from an idle
 * callback, with a JSON value the size of a status answer) but does no work for it: the cost of
 * the script-message channel alone. It paints like the client, without WebKit's GPU path, unless
 * "--gpu" asks for WebKit's default. An optional last argument names an HTML file to show instead
 * of the one-line page (the footprint's pulse and still pages). */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char kStatusAnswer[] =
    "{\"id\":%d,\"ok\":{\"connected\":true,\"latency_ms\":12,\"up_speed\":1.25,"
    "\"down_speed\":20.5,\"total_mb\":3.75,\"node_name\":\"香港-01 VLESS\"}}";

static void on_test_message(WebKitUserContentManager* content, WebKitJavascriptResult* result,
                            gpointer data) {
  (void)content;
  (void)data;
  const char* path = getenv("NIMBREL_TEST_OUT");
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  FILE* out = path ? fopen(path, "a") : NULL;
  if (out) {
    fprintf(out, "%s\n", text);
    fclose(out);
  }
  g_free(text);
}

typedef struct {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  int id;
} Pending;

static gboolean answer(gpointer data) {
  Pending* pending = data;
  char* json = g_strdup_printf(kStatusAnswer, pending->id);
  JSCValue* value = jsc_value_new_from_json(pending->context, json);
  webkit_script_message_reply_return_value(pending->reply, value);
  g_object_unref(value);
  g_free(json);
  g_object_unref(pending->context);
  webkit_script_message_reply_unref(pending->reply);
  g_free(pending);
  return G_SOURCE_REMOVE;
}

static gboolean on_request(WebKitUserContentManager* content, JSCValue* message,
                           WebKitScriptMessageReply* reply, gpointer data) {
  (void)content;
  (void)data;
  char* json = jsc_value_to_json(message, 0);  // the client reads each request as JSON too
  Pending* pending = g_new(Pending, 1);
  pending->reply = webkit_script_message_reply_ref(reply);
  pending->context = g_object_ref(jsc_value_get_context(message));
  JSCValue* id = jsc_value_object_get_property(message, "id");
  pending->id = jsc_value_to_int32(id);
  g_object_unref(id);
  g_free(json);
  g_idle_add(answer, pending);
  return TRUE;
}

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  (void)data;
  const char* path = getenv("NIMBREL_TEST_SCRIPT");
  gchar* script = NULL;
  gsize length = 0;
  if (event != WEBKIT_LOAD_FINISHED || !path || !g_file_get_contents(path, &script, &length, NULL))
    return;
  webkit_web_view_evaluate_javascript(view, script, (gssize)length, NULL, NULL, NULL, NULL, NULL);
  g_free(script);
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::nimbrelTest", G_CALLBACK(on_test_message),
                   NULL);
  webkit_user_content_manager_register_script_message_handler(content, "nimbrelTest");
  g_signal_connect(content, "script-message-with-reply-received::nimbrel", G_CALLBACK(on_request),
                   NULL);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "nimbrel", NULL);
  WebKitUserScript* first = webkit_user_script_new(
      "window.webkit.messageHandlers.nimbrelTest.postMessage('first-script ' + Date.now());",
      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL,
      NULL);
  webkit_user_content_manager_add_script(content, first);
  webkit_user_script_unref(first);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 528);
  int gpu = argc > 1 && strcmp(argv[1], "--gpu") == 0;
  const char* page_file = argc > 1 + gpu ? argv[1 + gpu] : NULL;
  WebKitSettings* settings = webkit_settings_new();
  if (!gpu)
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GtkWidget* view = g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, "settings",
                                 settings, NULL);
  g_object_unref(settings);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
  gchar* page = NULL;
  if (page_file && !g_file_get_contents(page_file, &page, NULL, NULL)) {
    fprintf(stderr, "webview-floor: cannot read %s\n", page_file);
    return 2;
  }
  webkit_web_view_load_html(
      WEBKIT_WEB_VIEW(view),
      page ? page : "<!DOCTYPE html><meta charset=utf-8><title>floor</title><p>floor</p>",
      "about:blank");
  g_free(page);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
