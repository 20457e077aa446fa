#include "app/client_settings.h"

#include <nlohmann/json.hpp>

namespace nimbrel {
namespace {

constexpr char kAutoSwitchKey[] = "auto_switch";
// Notices nobody took (the window never opened) are dropped oldest first.
constexpr size_t kNoticesKept = 20;

// Missing, unreadable or damaged: no setting of the user's, so every default holds.
nlohmann::json read_settings(App& app) {
  const auto dir = app.services.app_data_dir();
  if (!dir) return nlohmann::json::object();
  const auto text = app.services.files.read(*dir / kSettingsFileName);
  if (!text || !*text) return nlohmann::json::object();
  auto settings = nlohmann::json::parse(**text, nullptr, false);
  return settings.is_object() ? settings : nlohmann::json::object();
}

}  // namespace

bool auto_switch_enabled(App& app) {
  const auto settings = read_settings(app);
  const auto it = settings.find(kAutoSwitchKey);
  return it == settings.end() || !it->is_boolean() || it->get<bool>();
}

Status save_auto_switch(App& app, bool enabled) {
  const DataFiles& files = app.services.files;
  auto settings = read_settings(app);
  settings[kAutoSwitchKey] = enabled;
  const auto dir = app.services.app_data_dir();
  if (!dir) return Error{kSettingsNotSavedText + dir.error()};
  if (auto made = files.create_directories(*dir); !made) {
    return Error{kSettingsNotSavedText + made.error()};
  }
  if (auto written = files.write_private(*dir / kSettingsFileName, settings.dump(2) + "\n");
      !written) {
    return Error{kSettingsNotSavedText + written.error()};
  }
  return {};
}

void post_notice(App& app, std::string text) {
  auto notices = app.state.notices.lock();
  notices->push_back(std::move(text));
  while (notices->size() > kNoticesKept) notices->pop_front();
}

}  // namespace nimbrel
