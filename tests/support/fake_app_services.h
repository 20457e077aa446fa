#pragma once
// An App's own services (beyond the engine's) that record what they were asked instead of acting.

#include <string>
#include <vector>

#include "app/app.h"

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

}  // namespace nimbrel::testing
