// Wires the engine's seams to this platform's implementations; no OS calls of its own.

#include "engine/engine_services.h"

#include <fstream>
#include <iterator>
#include <thread>

#include "common/os_error.h"
#include "engine/app_dirs.h"
#include "engine/autostart.h"
#include "engine/connection_log.h"
#include "engine/core_process.h"
#include "engine/path_text.h"
#include "engine/private_file.h"
#include "engine/secure_random.h"
#include "engine/system_proxy.h"

namespace nimbrel {
namespace {

Result<std::optional<std::string>> read_whole_file(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    if (ec) return Error{os_error_text(ec)};
    return std::optional<std::string>();
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) return Error{"cannot open " + path_text(path)};
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return Error{"cannot read " + path_text(path)};
  return std::optional(std::move(bytes));
}

}  // namespace

EngineServices make_engine_services() {
  EngineServices os;
  os.core_names = core_executable_names();
  os.core_fallback_name = core_fallback_name();
  os.executable_dir = [] { return running_executable_path().parent_path(); };
  os.package_dir = [] { return package_files_dir(running_executable_path().parent_path()); };
  os.start_core = start_core;
  os.start_core_elevated = start_core_elevated;
  os.core_process_listed = core_process_listed;
  os.orphaned_core_listed = orphaned_core_listed;
  os.core_last_error = core_last_error;
  os.kill_image = kill_image;
  os.kill_cores_elevated = [] { return kill_cores_elevated(); };
  os.create_directories = create_app_data_dir;
  os.write_private_file = write_private_file;
  os.set_system_proxy = set_system_proxy;
  os.system_proxy_is_ours = system_proxy_is_ours;
  os.read_system_proxy = read_system_proxy;
  os.restore_system_proxy = restore_system_proxy;
  os.own_system_proxy = own_system_proxy_settings();
  os.replace_private_file = replace_private_file;
  os.read_file = read_whole_file;
  os.remove_file = [](const std::filesystem::path& path) -> Status {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (ec) return Error{os_error_text(ec)};
    return {};
  };
  os.set_autostart = set_autostart_entry;
  os.get_autostart = autostart_entry_present;
  os.append_log = [](const std::filesystem::path& path, const std::string& line) {
    append_connect_log(path, line);
  };
  // 128 bits, the least a guessing attacker on the same machine should face.
  os.new_secret = [] { return random_hex(16); };
  os.now = [] { return std::chrono::steady_clock::now(); };
  os.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  return os;
}

}  // namespace nimbrel
