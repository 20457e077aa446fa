#include "app/platform_services.h"

#include "app/page_bridge.h"
#include "app/proxy_variables.h"
#include "app/url_opener.h"
#include "engine/app_dirs.h"
#include "engine/clock.h"
#include "engine/core_processes.h"
#include "engine/data_files.h"
#include "engine/stale_proxy.h"
#include "engine/system_settings.h"
#include "net/http_client.h"
#include "subscription/quic_probe.h"
#include "subscription/tcp_probe.h"

namespace nimbrel {

AppServices make_platform_services() {
  AppServices services;
  services.open_url = open_with_default_handler;
  services.app_data_dir = resolve_app_data_dir;
  services.cores = make_core_processes();
  services.system = make_system_settings();
  services.files = make_data_files();
  services.clock = make_clock();
  services.http = make_system_http_transport();
  services.tcp_probe = probe_tcp_latency_ms;
  services.quic_probe = probe_quic_latency_ms;
  return services;
}

Result<ProgramWatch> start_program(App& app, CommandQueue& queue) {
  NIMBREL_TRY(remove_proxy_variables());
  clear_stale_system_proxy(app.services, app.services.app_data_dir());
  measure_beside(app, queue);
  ProgramWatch watch;
  watch.guard = std::make_unique<ConnectionGuard>(app, queue);
  watch.wake = std::make_unique<SystemEvents>([guard = watch.guard.get()] { guard->check_now(); });
  return watch;
}

}  // namespace nimbrel
