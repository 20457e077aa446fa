/* The floor for the footprint figures: a bare GTK 3 + WebKitGTK 4.1 window showing one small page,
 * with nothing of the client in it. Like the client's test copy, it appends
 * "first-script <ms since epoch>" to $NIMBREL_TEST_OUT when the page's first script runs. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

static void on_message(WebKitUserContentManager* content, WebKitJavascriptResult* result,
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

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::nimbrelTest", G_CALLBACK(on_message), NULL);
  webkit_user_content_manager_register_script_message_handler(content, "nimbrelTest");
  WebKitUserScript* first = webkit_user_script_new(
      "window.webkit.messageHandlers.nimbrelTest.postMessage('first-script ' + Date.now());",
      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL,
      NULL);
  webkit_user_content_manager_add_script(content, first);
  webkit_user_script_unref(first);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 528);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                            "<!DOCTYPE html><meta charset=utf-8><title>floor</title><p>floor</p>",
                            "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
