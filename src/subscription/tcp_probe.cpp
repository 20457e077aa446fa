#include "subscription/tcp_probe.h"

#include "common/text.h"

namespace nimbrel {
namespace {

// At most five digits, the longest port probe_address writes; the subscription parser's
// parse_port also reads zero-padded ones.
std::optional<uint16_t> probe_port(std::string_view text) {
  const std::string_view digits = text.starts_with('+') ? text.substr(1) : text;
  if (digits.size() > 5) return std::nullopt;
  return read_port(text);
}

/// Four decimal parts of 1 to 3 digits, each at most 255, no leading zeros.
bool is_ipv4_literal(std::string_view text) {
  int parts = 0;
  while (true) {
    const size_t dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return false;
    unsigned value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 255) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return parts == 4;
}

}  // namespace

std::string probe_address(std::string_view server, uint16_t port) {
  return std::string(server) + ":" + std::to_string(port);
}

uint64_t completed_connect_ms(std::chrono::steady_clock::duration elapsed) {
  const auto whole = std::chrono::floor<std::chrono::milliseconds>(elapsed).count();
  return whole < 1 ? 1 : static_cast<uint64_t>(whole);
}

uint64_t time_tcp_probe(const std::string& address, TcpProbeSteps& steps) {
  const auto start = std::chrono::steady_clock::now();
  const auto target = parse_probe_address(address);
  if (!target) return 0;

  const std::chrono::milliseconds limit(kProbeConnectLimitMs);
  // A name whose lookup never answers takes the probe's time, not the resolver's own.
  if (!steps.resolve(*target, limit)) return 0;

  // Only the first answer counts: the probe measures what a client of this address gets first.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      limit - (std::chrono::steady_clock::now() - start));
  if (left.count() <= 0 || !steps.connect(left)) return 0;

  return completed_connect_ms(std::chrono::steady_clock::now() - start);
}

std::optional<ProbeTarget> parse_probe_address(std::string_view address) {
  if (address.starts_with('[')) {
    const size_t close = address.find("]:");
    if (close != std::string_view::npos) {
      const std::string_view inner = address.substr(1, close - 1);
      const auto port = probe_port(address.substr(close + 2));
      if (port && !inner.empty() && inner.find_first_of("[]") == std::string_view::npos) {
        return ProbeTarget{std::string(inner), *port, true};
      }
    }
  }
  const size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto port = probe_port(address.substr(colon + 1));
  if (!port) return std::nullopt;
  const std::string_view host = address.substr(0, colon);
  return ProbeTarget{std::string(host), *port, is_ipv4_literal(host)};
}

}  // namespace nimbrel
