#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"
#include "engine/core_processes.h"
#include "engine/data_files.h"
#include "engine/tun_dns.h"
#include "subscription/node_info.h"

namespace nimbrel {

/// Where the core's rule-set files are taken from: `exe_dir` when it holds "geoip-cn.srs", else
/// its "binaries" subfolder when that holds it, else `package_dir` (unless empty) when that holds
/// it, else `project_dir`/binaries without checking.
std::filesystem::path locate_rule_set_dir(const std::filesystem::path& exe_dir,
                                          const std::filesystem::path& package_dir,
                                          const std::filesystem::path& project_dir);

/// The whole config.json text for `node`: sorted keys, two-space indentation, no final newline.
/// `controller_secret` guards the core's controller API (experimental.clash_api.secret). In TUN
/// mode the core also answers DNS with `dns`'s resolvers (a bad text: its default) and refuses
/// IPv6; system-proxy mode's DNS is left as it is.
std::string render_core_config(const NodeInfo& node, const std::filesystem::path& rule_set_dir,
                               bool tun, std::string_view controller_secret,
                               const TunDns& dns = TunDns());

/// A configuration as written: the file and the very text it was given.
struct WrittenConfig {
  std::filesystem::path path;
  std::string text;
};

/// Renders the configuration (rule sets located from `cores.executable_dir()`,
/// `cores.package_dir()` and the compiled-in development folder) and writes it to
/// `dir`/config.json through `files.write_private`. `dir` must exist. Returns the file's path with
/// the text written, or the OS error text.
Result<WrittenConfig> write_core_config(const NodeInfo& node, const std::filesystem::path& dir,
                                        bool tun, std::string_view controller_secret,
                                        const CoreProcesses& cores, const DataFiles& files,
                                        const TunDns& dns = TunDns());

}  // namespace nimbrel
