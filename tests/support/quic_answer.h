#pragma once
// What a QUIC server answers a datagram of a version it does not speak, for the loopback
// responders of the probe's tests on both platforms.

#include <cstdint>
#include <span>
#include <vector>

namespace nimbrel::testing {

/// The Version Negotiation packet for `datagram` (a long header of an unknown version, at least
/// 1200 bytes), listing QUIC v1 and v2; empty for anything a server would drop.
inline std::vector<uint8_t> version_negotiation_for(std::span<const uint8_t> datagram) {
  if (datagram.size() < 1200 || (datagram[0] & 0x80) == 0 || datagram.size() < 6) return {};
  size_t at = 5;
  const size_t destination_length = datagram[at++];
  if (datagram.size() < at + destination_length + 1) return {};
  const auto destination = datagram.subspan(at, destination_length);
  at += destination_length;
  const size_t source_length = datagram[at++];
  if (datagram.size() < at + source_length) return {};
  const auto source = datagram.subspan(at, source_length);
  std::vector<uint8_t> out{0x80 | 0x2a, 0, 0, 0, 0};
  out.push_back(static_cast<uint8_t>(source.size()));
  out.insert(out.end(), source.begin(), source.end());
  out.push_back(static_cast<uint8_t>(destination.size()));
  out.insert(out.end(), destination.begin(), destination.end());
  for (uint8_t b : {0x00, 0x00, 0x00, 0x01, 0x6b, 0x33, 0x43, 0xcf}) out.push_back(b);
  return out;
}

}  // namespace nimbrel::testing
