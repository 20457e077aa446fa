#pragma once
// What the connection engine works with, handed in by whoever owns it: its share of the state and
// the outside services it calls. The engine knows nothing of the application around it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "common/result.h"
#include "engine/clock.h"
#include "engine/connection_log.h"
#include "engine/core_processes.h"
#include "engine/data_files.h"
#include "engine/engine_state.h"
#include "engine/system_settings.h"
#include "net/http_client.h"
#include "subscription/quic_probe.h"

namespace nimbrel {

/// The outside services the engine calls, as replaceable functions so that tests can stand in.
struct EngineHost {
  /// The per-user application data directory; resolved on every call, never cached.
  std::function<Result<std::filesystem::path>()> app_data_dir;
  /// Every HTTP request of the program goes through here.
  HttpTransport http;
  /// Time in whole milliseconds to resolve an address text ("host:port", "[v6]:port") and open
  /// a TCP connection to its first address; 0 on any failure (see subscription/tcp_probe.h).
  std::function<uint64_t(const std::string& address)> tcp_probe;
  /// The same for a QUIC node: the time to a Version Negotiation answer to one UDP datagram, sealed
  /// with Hysteria2's salamander obfuscation when its password is not empty; 0 on any failure (see
  /// subscription/quic_probe.h).
  std::function<uint64_t(const std::string& address, const std::string& obfs_password)> quic_probe;
  /// The core's processes.
  CoreProcesses cores;
  /// The system proxy and the start at logon.
  SystemSettings system;
  /// The files of the data folder.
  DataFiles files;
  /// The clock and sleep.
  Clock clock;
  /// Runs a task beside the command queue (the status poll's latency measurement), finishing
  /// every task before the state and services go away; empty runs it on the spot.
  std::function<void(std::function<void()>)> run_beside;
};

/// Appends `line` to the connection log of the data folder; nothing when the folder is unknown.
inline void log_connection_line(const EngineHost& host, const std::string& line) {
  if (const auto dir = host.app_data_dir()) host.files.append_log(*dir / kConnectLogName, line);
}

/// What measures a node of `proto`: UDP for the QUIC kinds (with the node's obfuscation password,
/// if any), a TCP connect for the others. Empty when the host has no such probe.
inline std::function<uint64_t(const std::string& address)> node_probe(
    const EngineHost& host, std::string_view proto, std::string obfs_password = {}) {
  if (!probes_over_udp(proto)) return host.tcp_probe;
  if (!host.quic_probe) return {};
  return [probe = host.quic_probe, obfs = std::move(obfs_password)](const std::string& address) {
    return probe(address, obfs);
  };
}

/// What measures `node`: node_probe of its kind, sealed with its salamander password if it has
/// one.
inline std::function<uint64_t(const std::string& address)> node_probe(const EngineHost& host,
                                                                      const NodeInfo& node) {
  const auto* hy2 = std::get_if<Hysteria2Node>(&node.kind);
  return node_probe(host, proto_of(node), hy2 && !hy2->obfs.empty() ? hy2->obfs_password : "");
}

/// The state and services one engine call works on.
struct EngineContext {
  EngineState& state;
  const EngineHost& services;
};

}  // namespace nimbrel
