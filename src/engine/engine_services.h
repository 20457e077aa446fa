#pragma once
// Everything the connection engine asks of the operating system, as replaceable functions so
// that its sequences run against fakes in unit tests.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "engine/child_process.h"
#include "engine/proxy_settings.h"

namespace nimbrel {

struct EngineServices {
  /// Names the core may have beside the client, in lookup order; all are killed by name.
  std::vector<std::string> core_names;
  /// The core's file name in the development folder's "binaries".
  std::string core_fallback_name;
  /// Folder of the running executable; empty when unknown.
  std::function<std::filesystem::path()> executable_dir;
  /// Root-owned folder where an installed package keeps the core and the rule sets; empty where
  /// the platform's installer puts them beside the executable.
  std::function<std::filesystem::path()> package_dir;
  /// See core_process.h.
  std::function<Result<std::unique_ptr<ChildProcess>>(const std::filesystem::path& exe,
                                                      const std::filesystem::path& config)>
      start_core;
  std::function<Status(const std::filesystem::path& exe, const std::filesystem::path& config,
                       std::string_view config_text)>
      start_core_elevated;
  std::function<bool()> core_process_listed;
  std::function<bool()> orphaned_core_listed;
  std::function<std::string()> core_last_error;
  std::function<void(const std::string& image)> kill_image;
  std::function<Status()> kill_cores_elevated;
  /// Creates a directory and its missing parents (app_dirs.h).
  std::function<Status(const std::filesystem::path& dir)> create_directories;
  /// Writes a file only the user can read (private_file.h).
  std::function<Status(const std::filesystem::path& path, std::string_view bytes)>
      write_private_file;
  /// See system_proxy.h and autostart.h.
  std::function<Status(bool enable)> set_system_proxy;
  std::function<bool()> system_proxy_is_ours;
  std::function<Result<ProxySettings>()> read_system_proxy;
  std::function<Status(const ProxySettings& settings)> restore_system_proxy;
  /// The values set_system_proxy(true) writes, in read_system_proxy's form.
  ProxySettings own_system_proxy;
  /// All-or-nothing private write (private_file.h).
  std::function<Status(const std::filesystem::path& path, std::string_view bytes)>
      replace_private_file;
  /// A whole file; nothing when it does not exist.
  std::function<Result<std::optional<std::string>>(const std::filesystem::path& path)> read_file;
  /// Removes a file; one that does not exist is no error.
  std::function<Status(const std::filesystem::path& path)> remove_file;
  std::function<Status(bool enabled)> set_autostart;
  std::function<Result<bool>()> get_autostart;
  /// Appends one line to the connection log at `log_path`; never fails.
  std::function<void(const std::filesystem::path& log_path, const std::string& line)> append_log;
  /// A fresh controller secret from the OS CSPRNG.
  std::function<Result<std::string>()> new_secret;
  /// The monotonic clock and a sleep on it, so tests need not wait.
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
};

/// The real services of this platform.
EngineServices make_engine_services();

}  // namespace nimbrel
