// Wires the engine's seams to this platform's implementations; no OS calls of its own.

#include <thread>

#include "engine/app_dirs.h"
#include "engine/autostart.h"
#include "engine/clock.h"
#include "engine/connection_log.h"
#include "engine/core_process.h"
#include "engine/core_processes.h"
#include "engine/data_files.h"
#include "engine/private_file.h"
#include "engine/secure_random.h"
#include "engine/system_proxy.h"
#include "engine/system_settings.h"

namespace nimbrel {

CoreProcesses make_core_processes() {
  CoreProcesses cores;
  cores.file_names = core_executable_names();
  cores.fallback_name = core_fallback_name();
  cores.executable_dir = [] { return running_executable_path().parent_path(); };
  cores.package_dir = [] { return package_files_dir(running_executable_path().parent_path()); };
  cores.start = start_core;
  cores.start_elevated = start_core_elevated;
  cores.ours_running = core_process_listed;
  cores.orphan_running = orphaned_core_listed;
  cores.last_error = core_last_error;
  cores.error_count = core_error_count;
  cores.end_by_name = kill_image;
  cores.end_elevated = [] { return kill_cores_elevated(); };
  // 128 bits, the least a guessing attacker on the same machine should face.
  cores.new_secret = [] { return random_hex(16); };
  return cores;
}

SystemSettings make_system_settings() {
  SystemSettings system;
  system.set_proxy = set_system_proxy;
  system.proxy_is_ours = system_proxy_is_ours;
  system.read_proxy = read_system_proxy;
  system.restore_proxy = restore_system_proxy;
  system.own_proxy = own_system_proxy_settings();
  system.set_autostart = set_autostart_entry;
  system.read_autostart = autostart_entry_present;
  return system;
}

DataFiles make_data_files() {
  DataFiles files;
  files.create_directories = create_app_data_dir;
  files.write_private = write_private_file;
  files.replace_private = replace_private_file;
  files.read = read_whole_file;
  files.remove = remove_file;
  files.append_log = [](const std::filesystem::path& path, const std::string& line) {
    append_connect_log(path, line);
  };
  return files;
}

Clock make_clock() {
  Clock clock;
  clock.now = [] { return std::chrono::steady_clock::now(); };
  clock.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  return clock;
}

}  // namespace nimbrel
