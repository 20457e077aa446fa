// Compiled only into nimbrel-testshell, the desktop tests' copy of the program. Environment:
//   NIMBREL_TEST_OUT     file that receives one line per message the page posts to `nimbrelTest`,
//                        starting with "first-script <ms since epoch>" from the first script
//   NIMBREL_TEST_SCRIPT  file whose script runs in the page after each finished load

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/glib_ptr.h"
#include "shell/shell_gtk.h"

namespace nimbrel {
namespace {

constexpr char kFirstScript[] =
    "window.webkit.messageHandlers.nimbrelTest.postMessage('first-script ' + Date.now());";

void append_line(const std::string& line) {
  if (FILE* out = std::fopen(std::getenv("NIMBREL_TEST_OUT"), "a")) {
    std::fprintf(out, "%s\n", line.c_str());
    std::fclose(out);
  }
}

void on_test_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  const glib::String text(jsc_value_to_string(value));
  append_line(text.get());
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  gchar* script = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(std::getenv("NIMBREL_TEST_SCRIPT"), &script, &length, nullptr)) return;
  const glib::String owned(script);
  webkit_web_view_evaluate_javascript(view, script, static_cast<gssize>(length), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

}  // namespace

void install_test_hooks(WebKitWebView* view) {
  if (!std::getenv("NIMBREL_TEST_OUT")) return;
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  g_signal_connect(content, "script-message-received::nimbrelTest", G_CALLBACK(on_test_message),
                   nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "nimbrelTest");
  const glib::Owned<WebKitUserScript, webkit_user_script_unref> first(
      webkit_user_script_new(kFirstScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(content, first.get());
  if (std::getenv("NIMBREL_TEST_SCRIPT")) {
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  }
}

}  // namespace nimbrel
