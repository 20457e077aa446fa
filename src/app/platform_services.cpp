#include "app/platform_services.h"

#include "app/page_bridge.h"
#include "app/url_opener.h"
#include "engine/app_dirs.h"
#include "engine/engine_services.h"
#include "engine/stale_proxy.h"
#include "net/http_client.h"
#include "subscription/tcp_probe.h"

namespace nimbrel {

AppServices make_platform_services() {
  AppServices services;
  services.open_url = open_with_default_handler;
  services.app_data_dir = resolve_app_data_dir;
  services.engine = make_engine_services();
  services.http = make_system_http_transport();
  services.tcp_probe = probe_tcp_latency_ms;
  return services;
}

void start_program(App& app, CommandQueue& queue) {
  clear_stale_system_proxy(app.services.engine, app.services.app_data_dir());
  measure_beside(app, queue);
}

}  // namespace nimbrel
