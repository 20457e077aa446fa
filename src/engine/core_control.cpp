#include "engine/core_control.h"

#include <system_error>

namespace nimbrel {

std::filesystem::path find_core_executable(const std::filesystem::path& exe_dir,
                                           const std::filesystem::path& package_dir,
                                           const std::filesystem::path& project_dir,
                                           const std::vector<std::string>& names,
                                           const std::string& fallback_name) {
  for (const auto* dir : {&exe_dir, &package_dir}) {
    if (dir == &package_dir && package_dir.empty()) break;
    for (const auto& name : names) {
      std::error_code ec;
      (void)std::filesystem::status(*dir / name, ec);
      if (!ec) return *dir / name;
    }
  }
  return project_dir / "binaries" / fallback_name;
}

Status kill_core_processes(const EngineServices& os) {
  for (const auto& image : os.core_names) os.kill_image(image);
  os.sleep(kKillSettleTime);
  // A core that survived runs with more rights than the client (the elevated TUN core).
  if (!os.core_process_listed()) return {};
  const Status elevated = os.kill_cores_elevated();
  if (!os.core_process_listed()) return {};
  return Error{std::string(kCoreSurvivedText) + (elevated ? "" : "（" + elevated.error() + "）")};
}

}  // namespace nimbrel
