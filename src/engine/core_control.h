#pragma once
// The platform-free sequences around the core process, on top of the CoreProcesses seam.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "common/result.h"
#include "engine/clock.h"
#include "engine/core_processes.h"

namespace nimbrel {

/// Pause between the plain kills and the check for survivors.
inline constexpr std::chrono::milliseconds kKillSettleTime{400};

/// The first of `names` that exists in `exe_dir`, else in `package_dir` (skipped when empty), else
/// `project_dir`/binaries/`fallback_name` without checking that it exists.
std::filesystem::path find_core_executable(const std::filesystem::path& exe_dir,
                                           const std::filesystem::path& package_dir,
                                           const std::filesystem::path& project_dir,
                                           const std::vector<std::string>& names,
                                           const std::string& fallback_name);

/// The error when a core outlives every kill (the elevated one declined, cancelled or not
/// answered in time): it still routes the machine's traffic, and the user must know.
inline constexpr char kCoreSurvivedText[] =
    "TUN 核心未能停止：未获得管理员授权，核心仍在运行并接管全部流量，请重试或手动结束 sing-box";

/// Kills every core image name, waits kKillSettleTime, and when a core is still listed asks for
/// the elevated kill and waits for its answer. Fails with kCoreSurvivedText (and the elevated
/// kill's own error) when a core is still listed after that.
Status kill_core_processes(const CoreProcesses& cores, const Clock& clock);

}  // namespace nimbrel
