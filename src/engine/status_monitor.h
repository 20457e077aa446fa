#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "engine/engine_context.h"

namespace nimbrel {

/// Shortest interval a speed is divided by, so two quick polls do not inflate it.
inline constexpr double kMinSpeedIntervalSeconds = 0.2;

/// How long a poll waits for the first latency figure of a connection; later polls report the
/// last figure at once.
inline constexpr std::chrono::milliseconds kFirstLatencyWait{500};

/// TCP probes of a node the client is not connected through start at most this often, however
/// many callers ask.
inline constexpr std::chrono::milliseconds kCheckGap{900};

/// How a node is measured: while connected, in either mode, the controller's delay test through
/// it (a node that accepts connections but carries nothing fails it); else its probe
/// (node_probe: UDP for the QUIC kinds, TCP for the others). `target` names the node and the way,
/// for LatencyWatch. While connected the poll only reports the figure: the client's own watch
/// decides when the node is checked (check_schedule.h), as each check is traffic through the node.
struct NodeCheck {
  std::string target;
  LatencyWatch::Measure measure;
};
std::optional<NodeCheck> node_check(EngineContext engine, const NodeInfo& node, bool connected);

struct StatusRecord {
  bool connected = false;
  uint64_t latency_ms = 0;
  double up_speed = 0;    // KiB/s
  double down_speed = 0;  // KiB/s
  double total_mb = 0;    // MiB downloaded
  std::string node_name;
  /// The connected node's last check ended without an answer (a latency of 0 alone may also be a
  /// first check still running).
  bool no_answer = false;
  /// The client is leaving the node that stopped answering: set by the application, which knows
  /// whether it switches by itself.
  bool switching = false;
};

/// The members in their fixed order.
nlohmann::ordered_json status_to_json(const StatusRecord& status);

/// One poll: liveness, latency, speeds from the controller's totals. In
/// system-proxy mode a core found gone is dropped and the system proxy switched off. Never fails.
/// The latency is measured through the services' run_beside and the last figure reported (see
/// LatencyWatch), so a poll never waits out a probe's time limit. While connected the poll asks
/// for a measurement only when there is no figure of the node yet.
StatusRecord poll_status(EngineContext engine);

}  // namespace nimbrel
