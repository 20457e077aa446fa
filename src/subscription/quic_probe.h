#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel {

/// Kinds that run over QUIC: a TCP connect tells nothing about them, so they are probed by UDP.
bool probes_over_udp(std::string_view proto);

/// The smallest datagram a QUIC server must answer with a Version Negotiation packet.
inline constexpr size_t kQuicProbeDatagramSize = 1200;

/// One QUIC long-header packet of a reserved version (0x?a?a?a?a, which no server speaks), padded
/// to kQuicProbeDatagramSize: a QUIC server answers it with a Version Negotiation packet
/// naming the versions it does speak, before any handshake and without a credential.
struct QuicVersionProbe {
  uint32_t version = 0;
  std::array<uint8_t, 8> destination_id{};
  std::array<uint8_t, 8> source_id{};
  std::vector<uint8_t> datagram;
};

/// The probe built from 20 chosen bytes: 4 for the version's free nibbles, 8 for each id.
QuicVersionProbe make_quic_version_probe(const std::array<uint8_t, 20>& seed);

/// The same from the system's random source, so that a stray answer to an earlier probe never
/// counts.
QuicVersionProbe new_quic_version_probe();

/// Whether `reply` is a Version Negotiation packet answering `probe`: long header, version 0,
/// the probe's ids swapped back, and a non-empty list of whole versions.
bool answers_version_probe(const QuicVersionProbe& probe, std::span<const uint8_t> reply);

/// The probe's datagram as it goes on the wire: as it is, or sealed with Hysteria2's salamander
/// obfuscation under `obfs_password` when that is not empty (such a server drops anything else).
std::vector<uint8_t> version_probe_on_wire(const QuicVersionProbe& probe,
                                           std::string_view obfs_password);

/// Whether a datagram from the wire answers `probe`, opened with the same obfuscation.
bool wire_answers_version_probe(const QuicVersionProbe& probe, std::string_view obfs_password,
                                std::span<const uint8_t> datagram);

/// Resolves `address` (see parse_probe_address) with the system resolver, sends one version
/// probe by UDP to the first address only and waits for its Version Negotiation answer, the
/// lookup and the wait together within kProbeConnectLimitMs. The time taken in whole
/// milliseconds, never below 1 (see completed_connect_ms); 0 for every failure, a refusal
/// (ICMP port unreachable) or no answer. `obfs_password`: see version_probe_on_wire.
/// Implemented per platform.
uint64_t probe_quic_latency_ms(const std::string& address, const std::string& obfs_password);

}  // namespace nimbrel
