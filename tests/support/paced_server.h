#pragma once
// A plain-HTTP server on 127.0.0.1 that answers at a chosen pace: not at all, a byte now and
// then, or steadily. Every wait ends at once when the server is destroyed, so a test never hangs
// on it. One connection at a time.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nimbrel::testing {

struct Pace {
  /// Waited after the request has been read, before the status line.
  std::chrono::milliseconds before_head{0};
  size_t body_size = 0;
  /// The body goes out in pieces of this size with `gap` between them; 0 sends it at once.
  size_t piece = 0;
  std::chrono::milliseconds gap{0};
};

/// Waits that long: for a server that accepts and never answers.
inline constexpr std::chrono::hours kForever{24};

class PacedServer {
 public:
  explicit PacedServer(Pace pace);
  ~PacedServer();
  PacedServer(const PacedServer&) = delete;
  PacedServer& operator=(const PacedServer&) = delete;

  uint16_t port() const { return port_; }
  std::string url(const std::string& path = "/") const;
  /// Requests read so far.
  int requests() const { return requests_; }

 private:
  void serve();
  void answer(int client);
  /// False when the server is stopping.
  bool wait(std::chrono::milliseconds duration);
  /// Also false when the client has hung up.
  bool wait_on(int client, std::chrono::milliseconds duration);

  Pace pace_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<int> requests_{0};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

/// A port of 127.0.0.1 whose handshakes never complete, like a node whose address drops
/// packets: a listener that never accepts, its accept queue filled, so further SYNs are dropped.
class DarkPort {
 public:
  DarkPort();
  ~DarkPort();
  DarkPort(const DarkPort&) = delete;
  DarkPort& operator=(const DarkPort&) = delete;

  uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  uint16_t port_ = 0;
  std::vector<int> fillers_;
};

}  // namespace nimbrel::testing
