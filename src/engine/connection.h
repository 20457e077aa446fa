#pragma once
// Connect and disconnect: the core started from a fresh config.json, the system proxy, the
// tunnel check through the controller, and the one tear-down routine.

#include <chrono>
#include <cstdint>
#include <string>

#include "common/result.h"
#include "engine/engine_context.h"
#include "subscription/node_info.h"

namespace nimbrel {

/// Wait after the start before the first tunnel probe.
inline constexpr std::chrono::milliseconds kTunnelFirstWait{1500};
/// Wait after each failed tunnel probe, the last one included.
inline constexpr std::chrono::milliseconds kTunnelRetryWait{800};
inline constexpr int kTunnelProbes = 3;

/// The error of a failed tunnel check.
inline constexpr char kTunnelFailedText[] = "连接失败：隧道不可达，请检查节点或网络";
/// The error when the core ended by itself during the connect without an error line.
inline constexpr char kCoreExitedText[] =
    "代理核心已退出：端口 10808、10809 或 9097 可能已被其他程序占用";
/// The start of that error when it wrote one; its last error line follows.
inline constexpr char kCoreExitedBecauseText[] = "代理核心已退出：";

/// The controller API (core_ports.h), its secret header and the two requests the client makes.

/// How long a controller request may take before it counts as failed. The delay test bounds
/// itself at 3 s; this only keeps a core that accepts connections but never answers from holding
/// the command thread, and with it every later command and the quit, for good.
inline constexpr std::chrono::seconds kControllerRequestLimit{10};

/// A GET of `path_and_query` from the controller, with "Authorization: Bearer <secret>" and the
/// request limit.
HttpRequest controller_request(EngineContext engine, const std::string& path_and_query);

struct DelayProbe {
  bool ok = false;
  uint64_t delay_ms = 0;
};

/// The controller's delay test of the "proxy" outbound against the build-time check URL.
/// ok with the delay when the answer is a success status with a non-negative integer "delay";
/// false and 0 for everything else.
DelayProbe controller_delay_probe(EngineContext engine);

/// Marks one change of the connection by the client itself for as long as it lives (OwnChanges).
class OwnChange {
 public:
  explicit OwnChange(EngineState& state);
  ~OwnChange();
  OwnChange(const OwnChange&) = delete;
  OwnChange& operator=(const OwnChange&) = delete;

 private:
  EngineState& state_;
};

/// Connects through `node`: null on success, else the text the user sees.
Status connect_node(EngineContext engine, const NodeInfo& node);

/// Whether the core this connect started still runs: the owned child in system-proxy mode, a
/// listed core in TUN mode.
bool core_alive(EngineContext engine, bool tun);

/// The error of a connect that quit overtook; the window is gone by the time it would show.
inline constexpr char kClosingText[] = "客户端正在退出";

/// System proxy off when it is the client's own, owned core terminated, every core of the client
/// killed (the elevated kill's answer waited for), current node forgotten. Used by disconnect and
/// the failed connects. Fails with kCoreSurvivedText when a core outlived every kill; the node is
/// then kept, as the connection still carries the traffic.
Status stop_connection(EngineContext engine);

/// Quit's stop, which runs beside the command queue and does not wait for a running command:
/// marks the engine closing, so that a connect still running starts no core and sets no proxy
/// from here on, then stops as stop_connection does, with its failure.
Status close_connection(EngineContext engine);

}  // namespace nimbrel
