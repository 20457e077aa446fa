#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "subscription/tcp_probe.h"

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

/// The socket steps of the QUIC probe each platform brings (quic_probe_posix.cpp,
/// quic_probe_win.cpp); the probe itself, its clock and its limit are kept around them once
/// (time_quic_probe).
class QuicProbeSteps {
 public:
  virtual ~QuicProbeSteps() = default;
  /// Looks `target` up with the system resolver, waiting at most `limit` (run_within), and
  /// connects a UDP socket to its first address; false when that failed.
  virtual bool open(const ProbeTarget& target, std::chrono::milliseconds limit) = 0;
  /// Sends `datagram` whole on the open socket.
  virtual bool send(std::span<const uint8_t> datagram) = 0;
  /// Waits until `deadline` for the next datagram and writes it to `buffer`: its size, or 0 for
  /// one to pass over; nothing once the deadline passed or the socket failed (a refusal too).
  virtual std::optional<size_t> receive(std::span<uint8_t> buffer,
                                        std::chrono::steady_clock::time_point deadline) = 0;
};

/// The probe over `steps`: `address` read (parse_probe_address), the socket opened, one version
/// probe sent and datagrams read until its answer, all within kProbeConnectLimitMs; the time
/// taken (completed_connect_ms), or 0 for every failure. `obfs_password`: see
/// version_probe_on_wire.
uint64_t time_quic_probe(const std::string& address, const std::string& obfs_password,
                         QuicProbeSteps& steps);

/// Resolves `address` (see parse_probe_address) with the system resolver, sends one version
/// probe by UDP to the first address only and waits for its Version Negotiation answer, the
/// lookup and the wait together within kProbeConnectLimitMs. The time taken in whole
/// milliseconds, never below 1 (see completed_connect_ms); 0 for every failure, a refusal
/// (ICMP port unreachable) or no answer. `obfs_password`: see version_probe_on_wire.
/// time_quic_probe over this platform's steps.
uint64_t probe_quic_latency_ms(const std::string& address, const std::string& obfs_password);

}  // namespace nimbrel
