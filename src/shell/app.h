#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include "common/result.h"
#include "engine/engine_services.h"
#include "nimbrel/build_config.h"
#include "net/http_client.h"
#include "shell/app_state.h"

namespace nimbrel {

/// What the commands need from the operating system, as replaceable functions so that tests can
/// stand in for them. Each platform fills them in (make_platform_services).
struct AppServices {
  /// Opens an address with the system's default handler; does not wait for the handler.
  std::function<Status(const std::string& url)> open_url;
  /// The per-user application data directory; resolved on every call, never cached.
  std::function<Result<std::filesystem::path>()> app_data_dir;
  /// Every HTTP request of the program goes through here.
  HttpTransport http;
  /// Time in whole milliseconds to resolve an address text ("host:port", "[v6]:port") and open
  /// a TCP connection to its first address; 0 on any failure (see subscription/tcp_probe.h).
  std::function<uint64_t(const std::string& address)> tcp_probe;
  /// The core process, system proxy, autostart, clock and sleep of the connection engine.
  EngineServices engine;
};

/// Where the service lives: the build-time settings, replaceable only so that tests can point
/// the commands at a local fake service.
struct ServiceEndpoints {
  std::string origin = build_config::kServiceOrigin;
  std::string default_subscription_url = build_config::kDefaultSubscriptionUrl;
};

/// The application handle every command receives.
struct App {
  explicit App(AppServices os) : services(std::move(os)) {}

  AppState state;
  AppServices services;
  ServiceEndpoints endpoints;
};

}  // namespace nimbrel
