#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include "app/app_state.h"
#include "common/result.h"
#include "engine/engine_context.h"
#include "net/http_client.h"
#include "nimbrel/build_config.h"

namespace nimbrel {

/// What the commands need from the operating system: the engine's services and the URL opener,
/// as replaceable functions so that tests can stand in for them. Each platform fills them in
/// (make_platform_services).
struct AppServices : EngineHost {
  AppServices() = default;
  /// The engine's services with no URL opener (tests that never open one).
  explicit AppServices(EngineHost host) : EngineHost(std::move(host)) {}

  /// Opens an address with the system's default handler; does not wait for the handler.
  std::function<Status(const std::string& url)> open_url;
  /// Whether the desktop asks for the dark look now (system_theme.h); empty reads as light.
  std::function<bool()> system_prefers_dark;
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

  /// The engine's view of this application.
  EngineContext engine() { return {state, services}; }
};

}  // namespace nimbrel
