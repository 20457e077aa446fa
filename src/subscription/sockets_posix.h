#pragma once
// The POSIX socket pieces the TCP and QUIC probes share (tcp_probe_posix.cpp,
// quic_probe_posix.cpp).

#include <netdb.h>

#include <chrono>
#include <memory>

#include "subscription/tcp_probe.h"

namespace nimbrel::posix_sockets {

using AddressList = std::shared_ptr<addrinfo>;

/// Looks `target` up for `socktype` with the system resolver, waiting at most `limit`
/// (run_within); null when no address came in time.
AddressList resolve_within(const ProbeTarget& target, int socktype,
                           std::chrono::milliseconds limit);

/// Waits until `fd` is ready for `events` (poll), through interruptions; false once `deadline`
/// passed or the wait failed.
bool wait_until(int fd, short events, std::chrono::steady_clock::time_point deadline);

}  // namespace nimbrel::posix_sockets
