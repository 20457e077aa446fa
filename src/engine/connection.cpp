#include "engine/connection.h"

#include <nlohmann/json.hpp>
#include <system_error>

#include "engine/config_writer.h"
#include "engine/connection_log.h"
#include "engine/core_control.h"
#include "engine/core_ports.h"
#include "engine/path_text.h"
#include "engine/proxy_backup.h"
#include "nimbrel/build_config.h"

namespace nimbrel {

HttpRequest controller_request(EngineContext engine, const std::string& path_and_query) {
  HttpRequest request;
  request.url = "http://" + core_address(kCoreControllerPort) + path_and_query;
  request.headers.emplace_back("Authorization", "Bearer " + *engine.state.controller_secret.lock());
  request.timeout = kControllerRequestLimit;
  return request;
}

DelayProbe controller_delay_probe(EngineContext engine) {
  // The check URL goes in as it is: it is a build-time constant, not outside input.
  const HttpRequest request = controller_request(
      engine, std::string("/proxies/proxy/delay?timeout=3000&url=") + build_config::kCheckUrl);
  if (!engine.services.http) return {};
  auto response = engine.services.http(request);
  if (!response || response->status < 200 || response->status > 299) return {};
  const auto body = nlohmann::json::parse(response->body, nullptr, false);
  if (!body.is_object()) return {};
  const auto delay = body.find("delay");
  if (delay == body.end() || !delay->is_number_unsigned()) return {};
  return {true, delay->get<uint64_t>()};
}

bool core_alive(EngineContext engine, bool tun) {
  if (tun) return engine.services.cores.ours_running();
  auto core = engine.state.core.lock();
  return core->child && core->child->poll() == ChildState::kRunning;
}

namespace {

// Under the core's lock from the first step to the last: no status poll sees a half-stopped
// connection, and no connect records a core or sets the proxy in between.
Status stop_locked(EngineContext engine, CoreSlot& core) {
  const EngineHost& host = engine.services;
  (void)give_back_system_proxy(host.system, host.files, host.app_data_dir());
  if (auto taken = std::move(core.child)) taken->terminate();
  // A core that survived still carries the traffic: the connection is not forgotten.
  NIMBREL_TRY(kill_core_processes(host.cores, host.clock));
  engine.state.current_node.lock()->reset();
  return {};
}

}  // namespace

Status stop_connection(EngineContext engine) {
  auto core = engine.state.core.lock();
  return stop_locked(engine, *core);
}

Status close_connection(EngineContext engine) {
  auto core = engine.state.core.lock();
  core->closing = true;
  return stop_locked(engine, *core);
}

namespace {

// One connect from preparation to the tunnel check: where it logs and what it starts.
struct Attempt {
  EngineContext engine;
  std::filesystem::path dir;
  std::filesystem::path exe;
  WrittenConfig config;
  bool tun = false;

  const EngineHost& host() const { return engine.services; }
  void log(const std::string& line) const { host().files.append_log(dir / kConnectLogName, line); }

  // Every step that fails says so in the log, with the cause as the system or library put it:
  // the page shows the user a plainer sentence.
  Error failed(const std::string& step, Error failure) const {
    log(step + " failed: " + failure.text);
    return failure;
  }

  // A failed connect leaves nothing running; it says first that a core it could not stop still
  // runs.
  Error stop_after(Error failure) const {
    if (auto stopped = stop_connection(engine); !stopped) {
      log("core survived the clean-up: " + stopped.error());
      return Error{stopped.error()};
    }
    return failure;
  }

  // A core that ended by itself (its ports held by another program, most often) must not be
  // taken for working: the program on its ports would get the controller secret and answer. Its
  // own last error line says why, where there is one; the ports are only a guess.
  Error core_exited() const {
    const CoreProcesses& cores = host().cores;
    const std::string reason = cores.last_error ? cores.last_error() : std::string();
    log(reason.empty() ? "sing-box exited, cleaning up" : "sing-box exited: " + reason);
    return stop_after(
        Error{reason.empty() ? std::string(kCoreExitedText) : kCoreExitedBecauseText + reason});
  }
};

// Quit closes the engine beside the command queue and does not wait for a connect: from its
// mark on, nothing here starts a core or sets the proxy. Each such step runs under the core's
// lock together with this check, so quit's stop sees whatever came before its mark.
bool closing(const CoreSlot& core) { return core.closing; }

Result<Attempt> prepare(EngineContext engine, const NodeInfo& node) {
  Attempt attempt{engine, {}, {}, {}, false};
  const EngineHost& host = attempt.host();
  NIMBREL_TRY_ASSIGN(attempt.dir, host.app_data_dir());
  NIMBREL_TRY(host.files.create_directories(attempt.dir));
  // The user's alone: the log names the nodes, the config holds their credentials.
  std::error_code ec;
  std::filesystem::permissions(attempt.dir, std::filesystem::perms::owner_all, ec);
  attempt.log("connect called: " + node_log_form(node));

  // No new core beside an old one that would not go: it holds the ports, and in TUN mode the
  // routes.
  if (auto stopped = kill_core_processes(host.cores, host.clock); !stopped) {
    attempt.log("an earlier core survived its kill: " + stopped.error());
    return Error{stopped.error()};
  }
  attempt.tun = *engine.state.tun_mode.lock();

  // A fresh controller secret per connect: only this client can drive the core it starts.
  auto secret = host.cores.new_secret();
  if (!secret) return attempt.failed("controller secret", Error{secret.error()});
  const auto exe_dir = host.cores.executable_dir();
  auto config = write_core_config(node, attempt.dir, attempt.tun, *secret, host.cores, host.files);
  if (!config) return attempt.failed("config write", Error{config.error()});
  attempt.config = std::move(*config);
  *engine.state.controller_secret.lock() = std::move(*secret);
  attempt.log(std::string("config written (tun=") + (attempt.tun ? "true" : "false") +
              "): " + path_text(attempt.config.path));

  attempt.exe =
      find_core_executable(exe_dir, host.cores.package_dir(), path_from_text(build_config::kDevDir),
                           host.cores.file_names, host.cores.fallback_name);
  attempt.log("sidecar path: " + path_text(attempt.exe));
  return attempt;
}

Status start_elevated(const Attempt& attempt) {
  if (closing(*attempt.engine.state.core.lock())) return Error{kClosingText};
  // Not under the lock: the user may take any time to answer, and quit must not wait for it.
  // The text as rendered, never the file read back: the user can write the file while the
  // consent prompt is open.
  if (auto started = attempt.host().cores.start_elevated(attempt.exe, attempt.config.path,
                                                         attempt.config.text);
      !started) {
    return attempt.failed("sing-box elevated start (" + path_text(attempt.exe) + ")",
                          Error{started.error()});
  }
  attempt.log("sing-box spawned as admin (tun)");
  auto core = attempt.engine.state.core.lock();
  core->child.reset();
  if (closing(*core)) {
    // Quit came while the user was being asked: the core they approved goes at once.
    const EngineHost& host = attempt.host();
    if (auto stopped = kill_core_processes(host.cores, host.clock); !stopped) {
      attempt.log("core survived quit: " + stopped.error());
    }
    return Error{kClosingText};
  }
  return {};
}

Status start_plain(const Attempt& attempt) {
  const EngineHost& host = attempt.host();
  {
    auto core = attempt.engine.state.core.lock();
    if (closing(*core)) return Error{kClosingText};
    auto child = host.cores.start(attempt.exe, attempt.config.path);
    if (!child) {
      return attempt.failed("sing-box start (" + path_text(attempt.exe) + ")",
                            Error{child.error()});
    }
    attempt.log("sing-box spawned pid=" + std::to_string((*child)->id()));
    core->child = std::move(*child);
  }
  if (!core_alive(attempt.engine, false)) return attempt.core_exited();
  Status proxy;
  {
    auto core = attempt.engine.state.core.lock();
    // Quit's stop has already ended the core recorded above.
    if (closing(*core)) return Error{kClosingText};
    proxy = switch_on_system_proxy(host.system, host.files, attempt.dir);
  }
  // Nothing is connected: the core started for it goes too.
  if (!proxy) return attempt.stop_after(attempt.failed("system proxy", Error{proxy.error()}));
  attempt.log("system proxy set (http)");
  return {};
}

Status verify_tunnel(const Attempt& attempt) {
  attempt.host().clock.sleep(kTunnelFirstWait);
  bool verified = false;
  for (int probe = 0; probe < kTunnelProbes && !verified; ++probe) {
    if (!core_alive(attempt.engine, attempt.tun)) return attempt.core_exited();
    verified = controller_delay_probe(attempt.engine).ok;
    if (!verified) attempt.host().clock.sleep(kTunnelRetryWait);
  }
  if (verified && !core_alive(attempt.engine, attempt.tun)) return attempt.core_exited();
  if (verified) {
    attempt.log("tunnel verified");
    return {};
  }
  attempt.log("tunnel verify FAILED, cleaning up");
  return attempt.stop_after(Error{kTunnelFailedText});
}

}  // namespace

Status connect_node(EngineContext engine, const NodeInfo& node) {
  if (!node.unsupported.empty()) return Error{node.unsupported};
  NIMBREL_TRY_ASSIGN(const Attempt attempt, prepare(engine, node));
  NIMBREL_TRY(attempt.tun ? start_elevated(attempt) : start_plain(attempt));
  *engine.state.current_node.lock() = node;
  *engine.state.traffic.lock() = TrafficSample{0, 0, attempt.host().clock.now()};
  return verify_tunnel(attempt);
}

}  // namespace nimbrel
