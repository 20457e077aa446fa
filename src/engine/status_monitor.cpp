#include "engine/status_monitor.h"

#include <algorithm>
#include <optional>

#include "engine/connection.h"
#include "engine/core_control.h"
#include "engine/proxy_backup.h"
#include "subscription/tcp_probe.h"

namespace nimbrel {
namespace {

struct Totals {
  uint64_t up = 0;
  uint64_t down = 0;
};

uint64_t counter(const nlohmann::json& body, const char* key) {
  if (!body.is_object()) return 0;
  const auto it = body.find(key);
  return it != body.end() && it->is_number_unsigned() ? it->get<uint64_t>() : 0;
}

std::optional<Totals> read_totals(EngineContext engine) {
  HttpRequest request = controller_request(engine, "/connections");
  request.headers.insert(request.headers.begin(), {"Accept", "application/json"});
  if (!engine.services.http) return std::nullopt;
  auto response = engine.services.http(request);
  if (!response || !error_for_status(*response)) return std::nullopt;
  const auto body = nlohmann::json::parse(response->body, nullptr, false);
  if (body.is_discarded()) return std::nullopt;
  return Totals{counter(body, "uploadTotal"), counter(body, "downloadTotal")};
}

}  // namespace

nlohmann::ordered_json status_to_json(const StatusRecord& status) {
  nlohmann::ordered_json out;
  out["connected"] = status.connected;
  out["latency_ms"] = status.latency_ms;
  out["up_speed"] = status.up_speed;
  out["down_speed"] = status.down_speed;
  out["total_mb"] = status.total_mb;
  out["node_name"] = status.node_name;
  out["no_answer"] = status.no_answer;
  out["switching"] = status.switching;
  return out;
}

std::optional<NodeCheck> node_check(EngineContext engine, const NodeInfo& node, bool connected) {
  const std::string address = probe_address(node.server, node.port);
  if (connected) {
    return NodeCheck{"controller " + address,
                     [engine] { return controller_delay_probe(engine).delay_ms; }};
  }
  auto probe = node_probe(engine.services, node);
  if (!probe) return std::nullopt;
  return NodeCheck{(probes_over_udp(proto_of(node)) ? "udp " : "tcp ") + address,
                   [probe = std::move(probe), address] { return probe(address); }};
}

StatusRecord poll_status(EngineContext engine) {
  const EngineHost& host = engine.services;
  StatusRecord status;
  const bool tun = *engine.state.tun_mode.lock();

  if (tun) {
    status.connected = host.cores.ours_running();
  } else {
    bool gone = false;
    {
      auto core = engine.state.core.lock();
      if (core->child) {
        status.connected = core->child->poll() == ChildState::kRunning;
        if (!status.connected) {
          core->child.reset();
          gone = true;
        }
      }
    }
    // The core died behind the client's back: leave no system proxy pointing at nothing.
    if (gone) (void)give_back_system_proxy(host.system, host.files, host.app_data_dir());
  }

  const std::optional<NodeInfo> node = *engine.state.current_node.lock();
  if (node) status.node_name = node->name;

  // Measured beside the queue: a dark node's 3 s wait must not hold the commands behind this one.
  if (node) {
    if (auto check = node_check(engine, *node, status.connected)) {
      // Through the tunnel only the first figure is the poll's to ask for.
      const auto gap =
          status.connected ? std::chrono::milliseconds(std::chrono::hours(24 * 365)) : kCheckGap;
      status.latency_ms = engine.state.latency.latest(check->target, std::move(check->measure),
                                                      engine.services.run_beside, kFirstLatencyWait,
                                                      {gap, host.clock.now()});
      const auto reading = engine.state.latency.reading(check->target);
      status.no_answer = status.connected && reading.measured > 0 && reading.figure == 0;
    }
  }

  if (status.connected) {
    if (const auto totals = read_totals(engine)) {
      auto sample = engine.state.traffic.lock();
      const auto now = host.clock.now();
      const double elapsed = std::chrono::duration<double>(now - sample->at).count();
      const double dt = std::max(elapsed, kMinSpeedIntervalSeconds);
      // Counters that went down mean a restarted core: count nothing, start again from there.
      const uint64_t d_up = totals->up >= sample->upload ? totals->up - sample->upload : 0;
      const uint64_t d_down =
          totals->down >= sample->download ? totals->down - sample->download : 0;
      status.up_speed = static_cast<double>(d_up) / 1024 / dt;
      status.down_speed = static_cast<double>(d_down) / 1024 / dt;
      status.total_mb = static_cast<double>(totals->down) / 1024 / 1024;
      *sample = TrafficSample{totals->up, totals->down, now};
    }
  }

  return status;
}

}  // namespace nimbrel
