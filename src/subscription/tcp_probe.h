#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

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

/// Runs `work` on a thread of its own and waits for it up to `limit`: its result, or nothing when
/// it has not finished by then (it then finishes unobserved, its result dropped). For the system
/// resolver, which has no limit of its own.
template <typename T>
std::optional<T> run_within(std::chrono::milliseconds limit, std::function<T()> work) {
  struct Shared {
    std::mutex lock;
    std::condition_variable done;
    std::optional<T> result;
  };
  auto shared = std::make_shared<Shared>();
  try {
    std::thread([shared, work = std::move(work)] {
      T value = work();
      const std::lock_guard hold(shared->lock);
      shared->result = std::move(value);
      shared->done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  std::unique_lock hold(shared->lock);
  shared->done.wait_for(hold, limit, [&] { return shared->result.has_value(); });
  return std::move(shared->result);
}

/// The two steps of the TCP probe each platform brings (tcp_probe_posix.cpp, tcp_probe_win.cpp);
/// the probe's clock and its limit are kept around them once (time_tcp_probe).
class TcpProbeSteps {
 public:
  virtual ~TcpProbeSteps() = default;
  /// Looks `target` up with the system resolver, waiting at most `limit` (run_within), and keeps
  /// its first address for connect; false when no address came in time.
  virtual bool resolve(const ProbeTarget& target, std::chrono::milliseconds limit) = 0;
  /// Opens a TCP connection to the kept address within `limit` and closes it; true once the
  /// handshake completed.
  virtual bool connect(std::chrono::milliseconds limit) = 0;
};

/// The probe over `steps`: `address` read (parse_probe_address), resolved and connected to, the
/// lookup and the connect together within kProbeConnectLimitMs; the time taken from a monotonic
/// clock (completed_connect_ms), or 0 for every failure.
uint64_t time_tcp_probe(const std::string& address, TcpProbeSteps& steps);

/// Resolves `address` (see parse_probe_address) with the system resolver, opens a TCP connection
/// to the first address only, the lookup and the connect together within kProbeConnectLimitMs,
/// closes it at once and returns
/// the time taken in whole milliseconds (see completed_connect_ms) from a monotonic clock. 0 for
/// every failure (time_tcp_probe over this platform's steps).
uint64_t probe_tcp_latency_ms(const std::string& address);

/// Whole milliseconds of a connect that completed, rounded down but never below 1: 0 means "no
/// connection", and a node on the local network answers in well under a millisecond.
uint64_t completed_connect_ms(std::chrono::steady_clock::duration elapsed);

}  // namespace nimbrel
