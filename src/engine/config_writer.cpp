#include "engine/config_writer.h"

#include <nlohmann/json.hpp>
#include <system_error>

#include "engine/core_ports.h"
#include "engine/outbound.h"
#include "engine/path_text.h"
#include "nimbrel/build_config.h"

namespace nimbrel {
namespace {

using nlohmann::json;

bool has_metadata(const std::filesystem::path& file) {
  std::error_code ec;
  (void)std::filesystem::status(file, ec);
  return !ec;
}

json rule_set(const std::filesystem::path& dir, const char* tag) {
  return {{"tag", tag},
          {"type", "local"},
          {"format", "binary"},
          {"path", path_text(dir / (std::string(tag) + ".srs"))}};
}

}  // namespace

std::filesystem::path locate_rule_set_dir(const std::filesystem::path& exe_dir,
                                          const std::filesystem::path& package_dir,
                                          const std::filesystem::path& project_dir) {
  if (has_metadata(exe_dir / "geoip-cn.srs")) return exe_dir;
  if (has_metadata(exe_dir / "binaries" / "geoip-cn.srs")) return exe_dir / "binaries";
  if (!package_dir.empty() && has_metadata(package_dir / "geoip-cn.srs")) return package_dir;
  return project_dir / "binaries";
}

std::string render_core_config(const NodeInfo& node, const std::filesystem::path& rule_set_dir,
                               bool tun, std::string_view controller_secret) {
  json inbounds = json::array();
  inbounds.push_back({{"type", "socks"},
                      {"tag", "socks-in"},
                      {"listen", kCoreHost},
                      {"listen_port", kCoreSocksPort}});
  inbounds.push_back({{"type", "http"},
                      {"tag", "http-in"},
                      {"listen", kCoreHost},
                      {"listen_port", kCoreHttpPort}});
  if (tun) {
    inbounds.push_back({{"type", "tun"},
                        {"tag", "tun-in"},
                        {"interface_name", "Nimbrel"},
                        {"mtu", 9000},
                        {"stack", "system"},
                        {"address", json::array({"172.19.0.1/30"})},
                        {"auto_route", true},
                        {"strict_route", true}});
  }

  json route = {
      {"rule_set",
       json::array({rule_set(rule_set_dir, "geoip-cn"), rule_set(rule_set_dir, "geosite-cn"),
                    rule_set(rule_set_dir, "geosite-private")})},
      {"rules",
       json::array({
           {{"rule_set", json::array({"geosite-cn", "geosite-private"})}, {"outbound", "direct"}},
           {{"rule_set", json::array({"geoip-cn"})}, {"outbound", "direct"}},
           {{"ip_cidr",
             json::array({"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "127.0.0.0/8",
                          "169.254.0.0/16", "224.0.0.0/4", "fc00::/7", "fe80::/10", "::1/128"})},
            {"outbound", "direct"}},
       })},
      {"final", "proxy"},
      {"auto_detect_interface", tun},
  };

  const json document = {
      {"log", {{"level", "error"}}},
      // The core's own default resolver, named: the one it falls back on without a DNS section
      // never reads the hosts file (sing-box 1.14), so names routed direct that only the hosts
      // file knows would stop resolving.
      {"dns", {{"servers", json::array({{{"type", "local"}, {"tag", "local"}}})}}},
      {"inbounds", std::move(inbounds)},
      {"outbounds", json::array({node_outbound(node), {{"type", "direct"}, {"tag", "direct"}}})},
      {"route", std::move(route)},
      {"experimental",
       {{"clash_api",
         {{"external_controller", core_address(kCoreControllerPort)},
          {"secret", std::string(controller_secret)}}}}},
  };
  // nlohmann::json keeps object members in a std::map, so keys come out in ascending byte order.
  return document.dump(2, ' ', false, json::error_handler_t::replace);
}

Result<WrittenConfig> write_core_config(const NodeInfo& node, const std::filesystem::path& dir,
                                        bool tun, std::string_view controller_secret,
                                        const CoreProcesses& cores, const DataFiles& files) {
  const auto rule_dir = locate_rule_set_dir(cores.executable_dir(), cores.package_dir(),
                                            path_from_text(build_config::kDevDir));
  WrittenConfig written{dir / "config.json",
                        render_core_config(node, rule_dir, tun, controller_secret)};
  NIMBREL_TRY(files.write_private(written.path, written.text));
  return written;
}

}  // namespace nimbrel
