#pragma once
// Where the core listens on this machine. The configuration opens these, the system proxy points
// at the HTTP listener and the client reads the controller: one list, so they cannot drift apart.

#include <cstdint>
#include <string>

namespace nimbrel {

/// Every listener of the core binds the loopback address only.
inline constexpr char kCoreHost[] = "127.0.0.1";
/// The SOCKS listener, which the settings page shows as the local proxy.
inline constexpr uint16_t kCoreSocksPort = 10808;
/// The HTTP listener; the system proxy points here.
inline constexpr uint16_t kCoreHttpPort = 10809;
/// The Clash-compatible controller API.
inline constexpr uint16_t kCoreControllerPort = 9097;

/// "127.0.0.1:<port>".
inline std::string core_address(uint16_t port) {
  return std::string(kCoreHost) + ":" + std::to_string(port);
}

}  // namespace nimbrel
