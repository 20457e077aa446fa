// nimbrel-cli: the headless front door to the command bridge, one JSON request per line.

#include <iostream>
#include <string>

#include "app/cli_runner.h"
#include "app/platform_services.h"
#include "engine/stale_proxy.h"

int main() {
  std::ios::sync_with_stdio(false);
  nimbrel::App app{nimbrel::make_platform_services()};
  nimbrel::clear_stale_system_proxy(app.services.engine, app.services.app_data_dir());
  std::string line;
  while (std::getline(std::cin, line)) {
    std::cout << nimbrel::run_cli_line(app, line) << '\n' << std::flush;
  }
  return 0;
}
