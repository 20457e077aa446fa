#pragma once
// An App's own services (beyond the engine's) that record what they were asked instead of acting.

#include <string>
#include <vector>

#include "app/app.h"
#include "support/fake_os.h"

namespace nimbrel::testing {

struct FakeAppServices {
  std::vector<std::string> opened_urls;
  std::filesystem::path data_dir = "/nonexistent/nimbrel-test";

  AppServices services() {
    AppServices s;
    s.open_url = [this](const std::string& url) -> Status {
      opened_urls.push_back(url);
      return {};
    };
    s.app_data_dir = [this]() -> Result<std::filesystem::path> { return data_dir; };
    return s;
  }
};

/// The engine's fake services with every written file (settings.json, config.json…) kept among
/// the fake's files, so that a second App reads it back.
inline AppServices services_keeping_files(FakeOs& os) {
  AppServices services(os.services());
  services.files.write_private = [&os](const std::filesystem::path& path,
                                       std::string_view bytes) -> Status {
    const std::lock_guard lock(os.mutex);
    if (!os.write_error.empty()) return Error{os.write_error};
    os.files[path] = std::string(bytes);
    return {};
  };
  return services;
}

}  // namespace nimbrel::testing
