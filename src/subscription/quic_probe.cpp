#include "subscription/quic_probe.h"

#include <algorithm>
#include <random>

#include "subscription/salamander.h"

namespace nimbrel {
namespace {

// Long header form and the fixed bit; the packet type bits say Initial.
constexpr uint8_t kLongHeaderInitial = 0xc0;
constexpr uint8_t kLongHeaderForm = 0x80;
// Reserved versions have 0xa in the low nibble of every byte: they exist to force negotiation.
constexpr uint32_t kReservedVersionNibbles = 0x0a0a0a0a;
constexpr uint32_t kFreeVersionNibbles = 0xf0f0f0f0;

void put_u32(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

uint32_t read_u32(std::span<const uint8_t> bytes) {
  return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
         static_cast<uint32_t>(bytes[2]) << 8 | static_cast<uint32_t>(bytes[3]);
}

void put_id(std::vector<uint8_t>& out, const std::array<uint8_t, 8>& id) {
  out.push_back(static_cast<uint8_t>(id.size()));
  out.insert(out.end(), id.begin(), id.end());
}

/// Reads one length-prefixed connection id at `at`, moving past it; false when it runs off the
/// end.
bool take_id(std::span<const uint8_t> bytes, size_t& at, std::span<const uint8_t>& id) {
  if (at >= bytes.size()) return false;
  const size_t length = bytes[at++];
  if (bytes.size() - at < length) return false;
  id = bytes.subspan(at, length);
  at += length;
  return true;
}

bool same(std::span<const uint8_t> a, const std::array<uint8_t, 8>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

/// Sends the probe and reads until `deadline` for its answer; other datagrams are passed over.
bool negotiated_before(QuicProbeSteps& steps, const std::string& obfs_password,
                       std::chrono::steady_clock::time_point deadline) {
  const QuicVersionProbe probe = new_quic_version_probe();
  if (!steps.send(version_probe_on_wire(probe, obfs_password))) return false;
  std::array<uint8_t, 1500> reply{};
  while (true) {
    const auto got = steps.receive(reply, deadline);
    if (!got) return false;
    if (wire_answers_version_probe(probe, obfs_password, std::span(reply.data(), *got))) {
      return true;
    }
  }
}

}  // namespace

bool probes_over_udp(std::string_view proto) { return proto == "hysteria2" || proto == "tuic"; }

QuicVersionProbe make_quic_version_probe(const std::array<uint8_t, 20>& seed) {
  QuicVersionProbe probe;
  probe.version = (read_u32(seed) & kFreeVersionNibbles) | kReservedVersionNibbles;
  std::copy_n(seed.begin() + 4, 8, probe.destination_id.begin());
  std::copy_n(seed.begin() + 12, 8, probe.source_id.begin());
  probe.datagram.reserve(kQuicProbeDatagramSize);
  probe.datagram.push_back(kLongHeaderInitial);
  put_u32(probe.datagram, probe.version);
  put_id(probe.datagram, probe.destination_id);
  put_id(probe.datagram, probe.source_id);
  probe.datagram.resize(kQuicProbeDatagramSize, 0);
  return probe;
}

QuicVersionProbe new_quic_version_probe() {
  std::random_device random;
  std::array<uint8_t, 20> seed{};
  for (uint8_t& byte : seed) byte = static_cast<uint8_t>(random());
  return make_quic_version_probe(seed);
}

std::vector<uint8_t> version_probe_on_wire(const QuicVersionProbe& probe,
                                           std::string_view obfs_password) {
  if (obfs_password.empty()) return probe.datagram;
  std::random_device random;
  std::array<uint8_t, 8> salt{};
  for (uint8_t& byte : salt) byte = static_cast<uint8_t>(random());
  return salamander_seal(obfs_password, salt, probe.datagram);
}

bool wire_answers_version_probe(const QuicVersionProbe& probe, std::string_view obfs_password,
                                std::span<const uint8_t> datagram) {
  if (obfs_password.empty()) return answers_version_probe(probe, datagram);
  return answers_version_probe(probe, salamander_open(obfs_password, datagram));
}

bool answers_version_probe(const QuicVersionProbe& probe, std::span<const uint8_t> reply) {
  if (reply.size() < 5 || (reply[0] & kLongHeaderForm) == 0) return false;
  if (read_u32(reply.subspan(1)) != 0) return false;
  size_t at = 5;
  std::span<const uint8_t> destination, source;
  if (!take_id(reply, at, destination) || !take_id(reply, at, source)) return false;
  // The answer goes back to us: our source id is its destination, and the other way round.
  if (!same(destination, probe.source_id) || !same(source, probe.destination_id)) return false;
  const size_t versions = reply.size() - at;
  return versions > 0 && versions % 4 == 0;
}

uint64_t time_quic_probe(const std::string& address, const std::string& obfs_password,
                         QuicProbeSteps& steps) {
  const auto start = std::chrono::steady_clock::now();
  const auto target = parse_probe_address(address);
  if (!target) return 0;

  const std::chrono::milliseconds limit(kProbeConnectLimitMs);
  // A name whose lookup never answers takes the probe's time, not the resolver's own; only the
  // first address counts, as for the TCP probe.
  if (!steps.open(*target, limit)) return 0;
  if (!negotiated_before(steps, obfs_password, start + limit)) return 0;
  return completed_connect_ms(std::chrono::steady_clock::now() - start);
}

}  // namespace nimbrel
