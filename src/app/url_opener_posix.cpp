#include <gio/gio.h>

#include "app/url_opener.h"

namespace nimbrel {

Status open_with_default_handler(const std::string& url) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return {};
  std::string text = error ? error->message : "无法打开网址";
  if (error) g_error_free(error);
  return Error{text};
}

}  // namespace nimbrel
