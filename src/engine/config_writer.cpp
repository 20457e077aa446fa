#include "engine/config_writer.h"

#include <nlohmann/json.hpp>
#include <system_error>

#include "engine/core_ports.h"
#include "engine/network_view.h"
#include "engine/outbound.h"
#include "engine/path_text.h"
#include "engine/tun_dns.h"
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

// The tunnel's own addresses. It holds an IPv6 one only so that every IPv6 packet is routed
// into it, on every platform, and refused there at once (below): none leaves beside the node.
json tun_addresses() { return json::array({"172.19.0.1/30", "fdfe:dcba:9876::1/126"}); }

// TUN mode sees packets, not names: the core answers every DNS query the tunnel catches and
// restores each connection's name (sniffing), so that the domain rule sets match. Domestic and
// private names, and the node's own, are resolved directly; every other name only through the
// node, so no local resolver can poison it and none of them is seen in the clear. IPv6 is
// refused: names answer with A records only, and a connection to an IPv6 address is rejected at
// once, which a dual-stack program takes as "use IPv4".
void add_tun_dns(json& document, const NodeInfo& node, const TunDns& dns) {
  const TunDns defaults;
  auto direct = direct_dns_server(dns.direct, "dns-direct");
  if (!direct) direct = direct_dns_server(defaults.direct, "dns-direct");
  auto remote = remote_dns_server(dns.remote, "dns-remote", "proxy");
  if (!remote) remote = remote_dns_server(defaults.remote, "dns-remote", "proxy");

  json rules = json::array();
  if (!is_ip_literal(node.server)) {
    // The node cannot resolve its own name: that would need the tunnel it leads to.
    rules.push_back({{"domain", json::array({node.server})}, {"server", "dns-direct"}});
  }
  rules.push_back(
      {{"rule_set", json::array({"geosite-cn", "geosite-private"})}, {"server", "dns-direct"}});
  document["dns"] = {{"servers", json::array({*direct, *remote})},
                     {"rules", std::move(rules)},
                     {"final", "dns-remote"},
                     {"strategy", "ipv4_only"}};

  json& route = document["route"];
  json caught = json::array({
      {{"action", "sniff"}},
      {{"protocol", "dns"}, {"action", "hijack-dns"}},
      {{"inbound", json::array({"tun-in"})}, {"ip_version", 6}, {"action", "reject"}},
  });
  for (auto& rule : route["rules"]) caught.push_back(std::move(rule));
  route["rules"] = std::move(caught);
  // The outbounds' own names (the node's server) are resolved directly, never through the node.
  route["default_domain_resolver"] = "dns-direct";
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
                               bool tun, std::string_view controller_secret, const TunDns& dns) {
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
                        {"interface_name", kTunAdapterName},
                        {"mtu", 9000},
                        {"stack", "system"},
                        {"address", tun_addresses()},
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

  json document = {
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
  if (tun) add_tun_dns(document, node, dns);
  // nlohmann::json keeps object members in a std::map, so keys come out in ascending byte order.
  return document.dump(2, ' ', false, json::error_handler_t::replace);
}

Result<WrittenConfig> write_core_config(const NodeInfo& node, const std::filesystem::path& dir,
                                        bool tun, std::string_view controller_secret,
                                        const CoreProcesses& cores, const DataFiles& files,
                                        const TunDns& dns) {
  const auto rule_dir = locate_rule_set_dir(cores.executable_dir(), cores.package_dir(),
                                            path_from_text(build_config::kDevDir));
  WrittenConfig written{dir / "config.json",
                        render_core_config(node, rule_dir, tun, controller_secret, dns)};
  NIMBREL_TRY(files.write_private(written.path, written.text));
  return written;
}

}  // namespace nimbrel
