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
  if (tun) return engine.services.engine.core_process_listed();
  auto core = engine.state.core.lock();
  return core->child && core->child->poll() == ChildState::kRunning;
}

namespace {

// Under the core's lock from the first step to the last: no status poll sees a half-stopped
// connection, and no connect records a core or sets the proxy in between.
Status stop_locked(EngineContext engine, CoreSlot& core) {
  const EngineServices& os = engine.services.engine;
  (void)give_back_system_proxy(os, engine.services.app_data_dir());
  if (auto taken = std::move(core.child)) taken->terminate();
  // A core that survived still carries the traffic: the connection is not forgotten.
  NIMBREL_TRY(kill_core_processes(os));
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

Status connect_node(EngineContext engine, const NodeInfo& node) {
  const EngineServices& os = engine.services.engine;
  NIMBREL_TRY_ASSIGN(const auto dir, engine.services.app_data_dir());
  NIMBREL_TRY(os.create_directories(dir));
  // The user's alone: the log names the nodes, the config holds their credentials.
  std::error_code ec;
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);

  const auto log_path = dir / kConnectLogName;
  const auto log = [&](const std::string& line) { os.append_log(log_path, line); };
  log("connect called: " + node_log_form(node));

  // No new core beside an old one that would not go: it holds the ports, and in TUN mode the
  // routes.
  if (auto stopped = kill_core_processes(os); !stopped) {
    log("an earlier core survived its kill: " + stopped.error());
    return stopped;
  }
  const bool tun = *engine.state.tun_mode.lock();

  // A fresh controller secret per connect: only this client can drive the core it starts.
  NIMBREL_TRY_ASSIGN(std::string secret, os.new_secret());
  const auto exe_dir = os.executable_dir();
  NIMBREL_TRY_ASSIGN(const auto config, write_core_config(node, dir, tun, secret, os));
  *engine.state.controller_secret.lock() = std::move(secret);
  log(std::string("config written (tun=") + (tun ? "true" : "false") + "): " + path_text(config));

  const auto exe =
      find_core_executable(exe_dir, os.package_dir(), path_from_text(build_config::kDevDir),
                           os.core_names, os.core_fallback_name);
  log("sidecar path: " + path_text(exe));

  // A core that ended by itself (its ports held by another program, most often) must not be
  // taken for working: the program on its ports would get the controller secret and answer.
  // A failed connect says first that a core it could not stop still runs.
  const auto stop_after_failure = [&](Error failure) {
    if (auto stopped = stop_connection(engine); !stopped) {
      log("core survived the clean-up: " + stopped.error());
      return Error{stopped.error()};
    }
    return failure;
  };
  // Its own last error line says why, where there is one; the ports are only a guess.
  const auto core_exited = [&] {
    const std::string reason = os.core_last_error ? os.core_last_error() : std::string();
    log(reason.empty() ? "sing-box exited, cleaning up" : "sing-box exited: " + reason);
    return stop_after_failure(
        Error{reason.empty() ? std::string(kCoreExitedText) : kCoreExitedBecauseText + reason});
  };
  // Quit closes the engine beside the command queue and does not wait for this connect: from
  // then on nothing here starts a core or sets the proxy. The plain start and the proxy switch
  // run under the core's lock with the check, so quit's stop sees whatever came before its mark.
  if (tun) {
    if (engine.state.core.lock()->closing) return Error{kClosingText};
    // Not under the lock: the user may take any time to answer, and quit must not wait for it.
    NIMBREL_TRY(os.start_core_elevated(exe, config));
    log("sing-box spawned as admin (tun)");
    auto core = engine.state.core.lock();
    core->child.reset();
    if (core->closing) {
      // Quit came while the user was being asked: the core they approved goes at once.
      if (auto stopped = kill_core_processes(os); !stopped)
        log("core survived quit: " + stopped.error());
      return Error{kClosingText};
    }
  } else {
    {
      auto core = engine.state.core.lock();
      if (core->closing) return Error{kClosingText};
      NIMBREL_TRY_ASSIGN(auto child, os.start_core(exe, config));
      log("sing-box spawned pid=" + std::to_string(child->id()));
      core->child = std::move(child);
    }
    if (!core_alive(engine, tun)) return core_exited();
    Status proxy;
    {
      auto core = engine.state.core.lock();
      // Quit's stop has already ended the core recorded above.
      if (core->closing) return Error{kClosingText};
      proxy = switch_on_system_proxy(os, dir);
    }
    if (!proxy) {
      // Nothing is connected: the core started for it goes too.
      return stop_after_failure(Error{proxy.error()});
    }
    log("system proxy set (http)");
  }

  *engine.state.current_node.lock() = node;
  *engine.state.traffic.lock() = TrafficSample{0, 0, os.now()};

  os.sleep(kTunnelFirstWait);
  bool verified = false;
  for (int attempt = 0; attempt < kTunnelProbes && !verified; ++attempt) {
    if (!core_alive(engine, tun)) return core_exited();
    verified = controller_delay_probe(engine).ok;
    if (!verified) os.sleep(kTunnelRetryWait);
  }
  if (verified && !core_alive(engine, tun)) return core_exited();
  if (verified) {
    log("tunnel verified");
    return {};
  }
  log("tunnel verify FAILED, cleaning up");
  return stop_after_failure(Error{kTunnelFailedText});
}

}  // namespace nimbrel
