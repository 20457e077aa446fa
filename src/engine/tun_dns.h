#pragma once
// The resolvers of TUN mode. In TUN mode every program's DNS query is caught by the core: names of
// the domestic and private rule sets go to the direct resolver (the system's, or one the user
// set), every other name to the remote resolver, reached only through the node, so that no query
// for a foreign name leaves the machine in the clear and no local resolver can poison it.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "common/result.h"

namespace nimbrel {

/// The user's two resolver texts, as kept in settings.json.
struct TunDns {
  /// Empty: the system's resolver. Else "IP", "udp://IP[:port]", "tcp://…", "tls://…" or
  /// "https://IP[:port][/path]".
  std::string direct;
  /// "tcp://IP[:port]", "tls://…" or "https://IP[:port][/path]": carried by the node, so it must
  /// be a stream, and an address, as nothing may be looked up to reach it.
  std::string remote = "tcp://8.8.8.8";

  bool operator==(const TunDns&) const = default;
};

/// The start of the refusal of a direct resolver text; the text and what would do follow.
inline constexpr char kBadDirectDnsText[] = "直连 DNS 地址无效：";
/// The start of the refusal of a remote resolver text.
inline constexpr char kBadRemoteDnsText[] = "代理 DNS 地址无效：";

/// The core's DNS server object (new server format: "type", "server", "server_port", "path")
/// for the direct resolver text, tagged `tag`; the refusal text for a bad one.
Result<nlohmann::json> direct_dns_server(std::string_view text, const std::string& tag);
/// Likewise for the remote resolver, dialled through the outbound `detour`.
Result<nlohmann::json> remote_dns_server(std::string_view text, const std::string& tag,
                                         const std::string& detour);

/// True when `host` is an IPv4 or IPv6 address literal (no brackets), not a name.
bool is_ip_literal(std::string_view host);

}  // namespace nimbrel
