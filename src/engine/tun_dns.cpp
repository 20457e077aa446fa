/*
 * Turns a DNS server setting typed by the user into the JSON object that describes the server. The
 * text is trimmed, split into scheme, host, port and path, and its host is checked by hand-written
 * IPv4 and IPv6 parsers; then the entry point checks the scheme against its own list and builds
 * the object. The direct and remote variants share this path but differ in what they make of empty
 * text and of a bare address. Nothing here keeps state or touches the network.
 */
#include "engine/tun_dns.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace nimbrel {
namespace {

using nlohmann::json;

bool is_ipv4(std::string_view text) {
  int parts = 0;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = std::min(text.find('.', start), text.size());
    const std::string_view part = text.substr(start, end - start);
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return false;
    int value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255) return false;
    ++parts;
    // After the last part this is size + 1, which ends the loop. After a trailing dot it equals
    // size, so one more round runs and refuses the empty part.
    start = end + 1;
  }
  return parts == 4;
}

// Groups of a side of an IPv6 literal ("a:b:c"), an IPv4 tail counting two when `tail_allowed`;
// -1 when malformed. An empty side has none.
int ipv6_groups(std::string_view side, bool tail_allowed) {
  if (side.empty()) return 0;
  int groups = 0;
  size_t start = 0;
  while (true) {
    const size_t end = std::min(side.find(':', start), side.size());
    const std::string_view group = side.substr(start, end - start);
    const bool last = end == side.size();
    if (group.find('.') != std::string_view::npos) {
      if (!last || !tail_allowed || !is_ipv4(group)) return -1;
      groups += 2;
    } else {
      if (group.empty() || group.size() > 4) return -1;
      for (char c : group) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return -1;
      }
      ++groups;
    }
    if (last) return groups;
    start = end + 1;
  }
}

bool is_ipv6(std::string_view text) {
  const size_t gap = text.find("::");
  if (gap == std::string_view::npos) return ipv6_groups(text, true) == 8;
  // Searching from gap + 1 also catches ":::", where the second match overlaps the first.
  if (text.find("::", gap + 1) != std::string_view::npos) return false;
  const int left = ipv6_groups(text.substr(0, gap), false);
  const int right = ipv6_groups(text.substr(gap + 2), true);
  // The gap must stand for at least one group, so the sides together may have seven at most. "::"
  // alone gives 0 + 0 and passes.
  return left >= 0 && right >= 0 && left + right < 8;
}

struct ServerAddress {
  std::string scheme;
  std::string host;
  int port = 0;  // 0: the scheme's own
  std::string path;
};

// "scheme://host[:port][/path]" or a bare host, whose scheme is then `bare_scheme`. The host must
// be an address: a name would itself need resolving first.
std::optional<ServerAddress> parse_address(std::string_view text, std::string_view bare_scheme) {
  ServerAddress out;
  const size_t scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) {
    out.scheme = bare_scheme;
  } else {
    out.scheme = text.substr(0, scheme_end);
    // Removed before the search for a path, which would otherwise stop at the slashes of "://".
    text.remove_prefix(scheme_end + 3);
  }
  const size_t slash = text.find('/');
  if (slash != std::string_view::npos) {
    out.path = text.substr(slash);
    text = text.substr(0, slash);
    if (out.scheme != "https") return std::nullopt;
  }
  std::string_view port;
  // Only a bracketed host is read as IPv6. Without brackets the first colon starts the port, so
  // "2001:db8::1" leaves the host "2001" and fails.
  if (text.starts_with('[')) {
    const size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    out.host = text.substr(1, close - 1);
    const std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return std::nullopt;
      port = rest.substr(1);
      if (port.empty()) return std::nullopt;
    }
    if (!is_ipv6(out.host)) return std::nullopt;
  } else {
    const size_t colon = text.find(':');
    out.host = text.substr(0, colon);
    if (colon != std::string_view::npos) {
      port = text.substr(colon + 1);
      if (port.empty()) return std::nullopt;
    }
    if (!is_ipv4(out.host)) return std::nullopt;
  }
  if (!port.empty()) {
    // Five digits bound the value at 99999, which fits an int, before the range check. A written
    // port 0 is refused, keeping 0 free to mean that none was given.
    if (port.size() > 5) return std::nullopt;
    for (char c : port) {
      if (c < '0' || c > '9') return std::nullopt;
      out.port = out.port * 10 + (c - '0');
    }
    if (out.port < 1 || out.port > 65535) return std::nullopt;
  }
  return out;
}

// Port and path are left out when absent, so the reader of the object applies its own defaults.
json server_object(const ServerAddress& address, const std::string& tag) {
  json server = {{"type", address.scheme}, {"tag", tag}, {"server", address.host}};
  if (address.port != 0) server["server_port"] = address.port;
  if (!address.path.empty()) server["path"] = address.path;
  return server;
}

// An exact, case-sensitive match: "HTTPS" is not "https".
bool one_of(const std::string& scheme, std::initializer_list<const char*> schemes) {
  return std::any_of(schemes.begin(), schemes.end(), [&](const char* s) { return scheme == s; });
}

std::string trimmed(std::string_view text) {
  // The cast matters: isspace is undefined for negative char values, which UTF-8 bytes can be.
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  return std::string(text);
}

}  // namespace

bool is_ip_literal(std::string_view host) { return is_ipv4(host) || is_ipv6(host); }

Result<json> direct_dns_server(std::string_view text, const std::string& tag) {
  const std::string given = trimmed(text);
  if (given.empty()) return json{{"type", "local"}, {"tag", tag}};
  const auto address = parse_address(given, "udp");
  if (!address || !one_of(address->scheme, {"udp", "tcp", "tls", "https"})) {
    return Error{kBadDirectDnsText + given +
                 "（留空使用系统 DNS，或填 IP 地址，如 223.5.5.5、tcp://223.5.5.5、"
                 "https://223.5.5.5/dns-query）"};
  }
  return server_object(*address, tag);
}

Result<json> remote_dns_server(std::string_view text, const std::string& tag,
                               const std::string& detour) {
  const std::string given = trimmed(text);
  const auto address = parse_address(given, "");
  if (given.empty() || !address || !one_of(address->scheme, {"tcp", "tls", "https"})) {
    return Error{kBadRemoteDnsText + given +
                 "（须经节点连接：填 tcp://、tls:// 或 https:// 加 IP 地址，如 tcp://8.8.8.8、"
                 "https://1.1.1.1/dns-query）"};
  }
  json server = server_object(*address, tag);
  // Names the outbound that carries the queries; direct_dns_server sets no such field.
  server["detour"] = detour;
  return server;
}

}  // namespace nimbrel
