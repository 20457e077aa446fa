#include <gio/gio.h>

#include "app/url_opener.h"
#include "common/glib_ptr.h"

namespace nimbrel {

Status open_with_default_handler(const std::string& url) {
  glib::ErrorSlot error;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, error.out())) return {};
  return Error{error.message_or("无法打开网址")};
}

}  // namespace nimbrel
