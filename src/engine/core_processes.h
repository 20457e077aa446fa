#pragma once
// The proxy core's processes as the engine sees them: found, started, looked for and ended. A
// seam of replaceable functions, so that the engine's sequences run against fakes in unit tests;
// the platform side is core_process.h.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "engine/child_process.h"

namespace nimbrel {

struct CoreProcesses {
  /// Names the core may have beside the client, in lookup order; all are ended by name.
  std::vector<std::string> file_names;
  /// The core's file name in the development folder's "binaries".
  std::string fallback_name;
  /// Folder of the running executable; empty when unknown.
  std::function<std::filesystem::path()> executable_dir;
  /// Root-owned folder where an installed package keeps the core and the rule sets; empty where
  /// the platform's installer puts them beside the executable.
  std::function<std::filesystem::path()> package_dir;
  /// See start_core in core_process.h.
  std::function<Result<std::unique_ptr<ChildProcess>>(const std::filesystem::path& exe,
                                                      const std::filesystem::path& config)>
      start;
  /// See start_core_elevated.
  std::function<Status(const std::filesystem::path& exe, const std::filesystem::path& config,
                       std::string_view config_text)>
      start_elevated;
  /// A core this client recorded still runs (core_process_listed).
  std::function<bool()> ours_running;
  /// One of ours runs whose client is gone (orphaned_core_listed).
  std::function<bool()> orphan_running;
  /// The last error line of the core started last.
  std::function<std::string()> last_error;
  /// Error lines in the cores' output so far (core_error_count).
  std::function<uint64_t()> error_count;
  /// Ends our cores with this file name (kill_image).
  std::function<void(const std::string& file_name)> end_by_name;
  /// Ends our cores still running with elevation (kill_cores_elevated).
  std::function<Status()> end_elevated;
  /// A fresh secret for the core's controller, from the OS CSPRNG.
  std::function<Result<std::string>()> new_secret;
};

/// The real core processes of this platform.
CoreProcesses make_core_processes();

}  // namespace nimbrel
