#pragma once
// Hysteria2's "salamander" obfuscation: every datagram is an 8-byte salt followed by the packet
// XORed with BLAKE2b-256(password || salt), repeated. A server that expects it drops anything else.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace nimbrel {

/// BLAKE2b with a 32-byte digest and no key (RFC 7693).
std::array<uint8_t, 32> blake2b_256(std::span<const uint8_t> message);

/// `packet` as it goes on the wire under `password`, with the given salt.
std::vector<uint8_t> salamander_seal(std::string_view password, const std::array<uint8_t, 8>& salt,
                                     std::span<const uint8_t> packet);

/// The packet inside a datagram sealed under `password`; empty when it is too short to hold one.
std::vector<uint8_t> salamander_open(std::string_view password, std::span<const uint8_t> datagram);

}  // namespace nimbrel
