/*
 * Picks which core executable to run and stops running cores, doing all process work and waiting
 * through the passed-in CoreProcesses and Clock.
 */
#include "engine/core_control.h"

#include <system_error>

namespace nimbrel {

std::filesystem::path find_core_executable(const std::filesystem::path& exe_dir,
                                           const std::filesystem::path& package_dir,
                                           const std::filesystem::path& project_dir,
                                           const std::vector<std::string>& names,
                                           const std::string& fallback_name) {
  for (const auto* dir : {&exe_dir, &package_dir}) {
    // An empty folder joined with a name would be a relative path, looked up in the working
    // directory.
    if (dir == &package_dir && package_dir.empty()) break;
    for (const auto& name : names) {
      // The error code is set for a missing file and also for one that cannot be examined, so
      // either moves on to the next name.
      std::error_code ec;
      (void)std::filesystem::status(*dir / name, ec);
      if (!ec) return *dir / name;
    }
  }
  return project_dir / "binaries" / fallback_name;
}

Status kill_core_processes(const CoreProcesses& cores, const Clock& clock) {
  for (const auto& name : cores.file_names) cores.end_by_name(name);
  clock.sleep(kKillSettleTime);
  // A core that survived runs with more rights than the client (the elevated TUN core).
  if (!cores.ours_running()) return {};
  const Status elevated = cores.end_elevated();
  // The fresh listing decides, not the kill's answer: an elevated kill that reported an error
  // still counts as success once no core is listed.
  if (!cores.ours_running()) return {};
  return Error{std::string(kCoreSurvivedText) + (elevated ? "" : "（" + elevated.error() + "）")};
}

}  // namespace nimbrel
