#pragma once
// The proxy core as an operating-system process. One implementation per platform
// (core_process_posix.cpp, core_process_win.cpp); the sequences built on these live in
// core_control.h and only reach them through EngineServices.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"
#include "engine/child_process.h"

namespace nimbrel {

/// File names the core may have beside the client, in the order they are looked for. Every one
/// of them is also an image name that kill_core_processes ends.
const std::vector<std::string>& core_executable_names();

/// File name of the core inside the development folder's "binaries".
std::string core_fallback_name();

/// The running executable's full path, or an empty path when the OS cannot tell.
std::filesystem::path running_executable_path();

/// Where an installed package keeps the core and the rule sets, given the executable's folder:
/// lib/nimbrel beside its bin folder on Linux (/usr/bin -> /usr/lib/nimbrel); empty on Windows,
/// whose installer puts them beside the executable.
std::filesystem::path package_files_dir(const std::filesystem::path& exe_dir);

/// Starts `exe` with exactly the arguments "run", "-c", `config`: inherited environment, working
/// directory and standard streams, no console window. Errors are os_error_text.
Result<std::unique_ptr<ChildProcess>> start_core(const std::filesystem::path& exe,
                                                 const std::filesystem::path& config);

/// Starts the core with administrator rights ("run -c" and the quoted config path), keeping no
/// handle and not waiting for it. Fails with "提权启动失败(代码 N)".
Status start_core_elevated(const std::string& exe, const std::string& config);

/// True when any live process's listed name contains "sing-box".
bool core_process_listed();

/// Forcibly ends every process whose image name is `image` and waits for the kill to be done.
/// Every failure is ignored.
void kill_image(const std::string& image);

/// Asks, with elevation, for every core image name to be killed; does not wait. Failures
/// (including a declined prompt) are ignored.
void kill_cores_elevated();

}  // namespace nimbrel
