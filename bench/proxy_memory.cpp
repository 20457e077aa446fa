// The system proxy switched on and off from a thread that runs no main loop, as the headless
// runner's command thread does, against a GSettings key file: resident memory per cycle.
//   nimbrel_proxy_memory_bench [cycles]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "engine/system_proxy.h"

namespace {

long resident_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int cycles = argc > 1 ? std::atoi(argv[1]) : 2000;
  const auto home = std::filesystem::temp_directory_path() /
                    ("nimbrel-proxy-memory-" + std::to_string(::getpid()));
  std::filesystem::create_directories(home);
  setenv("XDG_CONFIG_HOME", home.c_str(), 1);
  setenv("GSETTINGS_BACKEND", "keyfile", 1);
  int failures = 0;
  std::thread commands([&] {
    const auto cycle = [&] {
      failures += !nimbrel::set_system_proxy(true).ok();
      failures += !nimbrel::set_system_proxy(false).ok();
    };
    for (int i = 0; i < 100; ++i) cycle();  // the allocator's and GLib's own start-up
    const long before = resident_kib();
    for (int i = 0; i < cycles; ++i) cycle();
    const long after = resident_kib();
    std::printf("%d cycles: RSS %ld -> %ld KiB, %.2f KiB per cycle, %d failed writes\n", cycles,
                before, after, static_cast<double>(after - before) / cycles, failures);
  });
  commands.join();
  std::filesystem::remove_all(home);
  return failures == 0 ? 0 : 1;
}
