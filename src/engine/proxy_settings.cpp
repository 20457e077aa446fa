#include "engine/proxy_settings.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace nimbrel {
namespace {

constexpr char kFormatKey[] = "nimbrel_proxy_backup";
constexpr int kFormat = 1;
constexpr char kBadBackupText[] = "saved proxy settings unreadable";

}  // namespace

std::string encode_proxy_backup(const ProxySettings& settings) {
  nlohmann::ordered_json values = nlohmann::ordered_json::object();
  for (const auto& v : settings) {
    values[v.name] = v.value ? nlohmann::ordered_json(*v.value) : nlohmann::ordered_json(nullptr);
  }
  nlohmann::ordered_json out;
  out[kFormatKey] = kFormat;
  out["settings"] = std::move(values);
  return out.dump(2) + "\n";
}

Result<ProxySettings> decode_proxy_backup(std::string_view text) {
  const auto in = nlohmann::ordered_json::parse(text, nullptr, false);
  if (!in.is_object() || in.size() != 2) return Error{kBadBackupText};
  const auto format = in.find(kFormatKey);
  const auto values = in.find("settings");
  if (format == in.end() || *format != kFormat || values == in.end() || !values->is_object()) {
    return Error{kBadBackupText};
  }
  ProxySettings settings;
  for (const auto& [name, value] : values->items()) {
    if (name.empty()) return Error{kBadBackupText};
    if (value.is_null()) {
      settings.push_back({name, std::nullopt});
    } else if (value.is_string()) {
      settings.push_back({name, value.get<std::string>()});
    } else {
      return Error{kBadBackupText};
    }
  }
  return settings;
}

bool proxy_is_ours(const ProxySettings& now, const ProxySettings& own) {
  return !own.empty() && std::all_of(own.begin(), own.end(), [&](const ProxyValue& mine) {
    return std::find(now.begin(), now.end(), mine) != now.end();
  });
}

SaveAction what_to_save(bool current_is_ours, SavedProxy saved) {
  if (!current_is_ours) return SaveAction::kSaveCurrent;
  return saved == SavedProxy::kGood ? SaveAction::kKeepSaved : SaveAction::kSaveOff;
}

GiveBackAction what_to_give_back(bool current_is_ours, SavedProxy saved,
                                 const ProxySettings& saved_settings) {
  if (!current_is_ours) {
    return saved == SavedProxy::kNone ? GiveBackAction::kLeave : GiveBackAction::kLeaveAndDrop;
  }
  if (saved == SavedProxy::kGood && !saved_settings.empty()) return GiveBackAction::kRestore;
  return GiveBackAction::kSwitchOff;
}

}  // namespace nimbrel
