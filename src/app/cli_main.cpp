// nimbrel-cli: the headless front door to the command bridge, one JSON request per line.

#include <iostream>
#include <string>

#include "app/cli_runner.h"
#include "app/platform_services.h"

int main() {
  std::ios::sync_with_stdio(false);
  nimbrel::App app{nimbrel::make_platform_services()};
  std::string line;
  while (std::getline(std::cin, line)) {
    std::cout << nimbrel::run_cli_line(app, line) << '\n' << std::flush;
  }
  return 0;
}
