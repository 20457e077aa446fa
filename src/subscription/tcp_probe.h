#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nimbrel {

/// The connect limit of the latency probe.
inline constexpr int kProbeConnectLimitMs = 3000;

/// `server`, ":", `port` in decimal.
std::string probe_address(std::string_view server, uint16_t port);

struct ProbeTarget {
  /// An IP literal (brackets removed) or a host name to look up.
  std::string host;
  uint16_t port = 0;
  bool literal = false;
};

/// Reads an address text: "a.b.c.d:port" and "[v6]:port" stand for themselves; otherwise the
/// text before the last ":" is a host name and the rest the port (optional "+", decimal,
/// 0 to 65535). Nothing for any other text.
std::optional<ProbeTarget> parse_probe_address(std::string_view address);

/// Resolves `address` (see parse_probe_address) with the system resolver, opens a TCP connection
/// to the first address only with a kProbeConnectLimitMs limit, closes it at once and returns
/// the time taken in whole milliseconds (see completed_connect_ms) from a monotonic clock. 0 for
/// every failure. Implemented per platform.
uint64_t probe_tcp_latency_ms(const std::string& address);

/// Whole milliseconds of a connect that completed, rounded down but never below 1: 0 means "no
/// connection", and a node on the local network answers in well under a millisecond.
uint64_t completed_connect_ms(std::chrono::steady_clock::duration elapsed);

}  // namespace nimbrel
