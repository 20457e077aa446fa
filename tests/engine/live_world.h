#pragma once
// A small world on loopback for the engine's live tests and benchmarks, to be used inside
// tests/engine/sandbox.sh: the connectivity-check host (HTTPS, any answer), a web server with a
// 1 MiB blob, and a node server — the real core under another name, so that the client's
// kill-by-name leaves it alone — serving Shadowsocks and VLESS+TLS+vision. The client's cores
// trust the two certificates through SSL_CERT_FILE; its data, autostart entry and GSettings key
// file land under the world's folder.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "subscription/node_info.h"

namespace nimbrel::live {

inline constexpr uint16_t kSsPort = 20001;
inline constexpr uint16_t kVlessPort = 20002;
inline constexpr uint16_t kSsIpv6Port = 20003;  // the Shadowsocks node again, on ::1
inline constexpr uint16_t kNodeControllerPort = 9098;
inline constexpr uint16_t kSpareSsPort = 20011;  // a node server of its own, to be stopped
inline constexpr uint16_t kWebPort = 8080;
inline constexpr char kSsPassword[] = "ss-test-password-1";
inline constexpr char kVlessUuid[] = "bf000d23-0752-40b4-affe-68f7707a9661";
inline constexpr char kNodeSecret[] = "node-controller-secret";
inline constexpr size_t kBlobBytes = 1 << 20;

/// The pinned core as the development fallback finds it.
std::filesystem::path core_path();

/// The whole file, or an empty string.
std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& text);
/// Runs a shell command to its end and returns its standard output.
std::string run_output(const std::string& command);
bool port_open(uint16_t port);
/// Live processes whose argument list is exactly `args`.
std::vector<pid_t> processes_running(const std::vector<std::string>& args);

/// Children of `parent` that ended and were never waited for (zombies).
std::vector<pid_t> zombie_children(pid_t parent);

NodeInfo ss_node();
NodeInfo vless_node();
/// The Shadowsocks node of a SpareNode.
NodeInfo spare_ss_node();

/// A second node server, in a process of its own, serving one Shadowsocks node on kSpareSsPort:
/// stopping it is a node dying under a connection.
class SpareNode {
 public:
  SpareNode() = default;
  SpareNode(const SpareNode&) = delete;
  SpareNode& operator=(const SpareNode&) = delete;
  ~SpareNode() { stop(); }
  /// Starts it from the world's node core in `root`; false when it did not come up.
  bool start(const std::filesystem::path& root);
  void stop();

 private:
  pid_t pid_ = 0;
};

class World {
 public:
  World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;
  ~World();

  /// Sets the environment (XDG_CONFIG_HOME, GSETTINGS_BACKEND, SSL_CERT_FILE) and starts the
  /// servers under `root`. False when one of them did not come up.
  bool start(const std::filesystem::path& root);
  void stop();

  const std::filesystem::path& root() const { return root_; }
  /// The client's application data folder.
  std::filesystem::path data_dir() const;

 private:
  struct Servers;
  std::filesystem::path root_;
  pid_t node_pid_ = 0;
  std::unique_ptr<Servers> servers_;
};

}  // namespace nimbrel::live
