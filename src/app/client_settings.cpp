/*
 * Keeps the client's settings as keys of one JSON object in the data folder, and queues notices in
 * memory. No setting is cached: a getter parses the file on each call and falls back key by key,
 * while a save reads the object, changes its own keys and writes the whole back.
 */
#include "app/client_settings.h"

#include <nlohmann/json.hpp>

namespace nimbrel {
namespace {

constexpr char kAutoSwitchKey[] = "auto_switch";
constexpr char kDnsDirectKey[] = "dns_direct";
constexpr char kDnsRemoteKey[] = "dns_remote";
// Notices nobody took (the window never opened) are dropped oldest first.
constexpr size_t kNoticesKept = 20;

// Missing, unreadable or damaged: no setting of the user's, so every default holds.
nlohmann::json read_settings(App& app) {
  const auto dir = app.services.app_data_dir();
  if (!dir) return nlohmann::json::object();
  const auto text = app.services.files.read(*dir / kSettingsFileName);
  if (!text || !*text) return nlohmann::json::object();
  // With exceptions off, bad JSON gives a discarded value, which is not an object; valid JSON of
  // another kind, such as [1], ends the same way.
  auto settings = nlohmann::json::parse(**text, nullptr, false);
  return settings.is_object() ? settings : nlohmann::json::object();
}

}  // namespace

bool auto_switch_enabled(App& app) {
  const auto settings = read_settings(app);
  const auto it = settings.find(kAutoSwitchKey);
  // Only a boolean false turns it off: a stored 0 or "false" still reads as on.
  return it == settings.end() || !it->is_boolean() || it->get<bool>();
}

namespace {

Status write_settings(App& app, const nlohmann::json& settings) {
  const DataFiles& files = app.services.files;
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

std::string text_or(const nlohmann::json& settings, const char* key, const std::string& fallback) {
  const auto it = settings.find(key);
  return it != settings.end() && it->is_string() ? it->get<std::string>() : fallback;
}

}  // namespace

Status save_auto_switch(App& app, bool enabled) {
  // Starts from the stored object so that the DNS keys survive.
  auto settings = read_settings(app);
  settings[kAutoSwitchKey] = enabled;
  return write_settings(app, settings);
}

TunDns tun_dns_settings(App& app) {
  const auto settings = read_settings(app);
  TunDns dns;
  const std::string direct = text_or(settings, kDnsDirectKey, dns.direct);
  const std::string remote = text_or(settings, kDnsRemoteKey, dns.remote);
  // A value spoiled by hand is no choice of the user's: its default holds.
  if (direct_dns_server(direct, "check")) dns.direct = direct;
  // Only success is looked at and the built server is dropped; a bad remote value leaves a good
  // direct one in place.
  if (remote_dns_server(remote, "check", "check")) dns.remote = remote;
  return dns;
}

Status save_tun_dns(App& app, const TunDns& dns) {
  // Both checks come before the file is read or written, so a good direct value is not saved
  // beside a bad remote one.
  if (auto direct = direct_dns_server(dns.direct, "check"); !direct) {
    return Error{direct.error()};
  }
  if (auto remote = remote_dns_server(dns.remote, "check", "check"); !remote) {
    return Error{remote.error()};
  }
  auto settings = read_settings(app);
  settings[kDnsDirectKey] = dns.direct;
  settings[kDnsRemoteKey] = dns.remote;
  return write_settings(app, settings);
}

void post_notice(App& app, std::string text) {
  // One lock covers the push and the trim: the 21st notice drops the first before another thread
  // can look.
  auto notices = app.state.notices.lock();
  notices->push_back(std::move(text));
  while (notices->size() > kNoticesKept) notices->pop_front();
}

}  // namespace nimbrel
