/*
 * Hands the app its URL opener and data-directory lookup, stored here without being called.
 */
#include "shell/app_dirs.h"
#include "shell/platform_services.h"
#include "shell/url_opener.h"

namespace nimbrel {

AppServices make_platform_services() {
  // Members not assigned below stay as default construction leaves them.
  AppServices services;
  services.open_url = open_with_default_handler;
  services.app_data_dir = resolve_app_data_dir;
  return services;
}

}  // namespace nimbrel
