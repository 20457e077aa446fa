#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include "common/result.h"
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
};

/// The application handle every command receives.
struct App {
  explicit App(AppServices os) : services(std::move(os)) {}

  AppState state;
  AppServices services;
};

}  // namespace nimbrel
