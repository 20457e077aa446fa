#include "engine/check_schedule.h"

#include <algorithm>
#include <set>
#include <utility>

namespace nimbrel {

CheckSchedule::CheckSchedule(std::function<double()> jitter) : jitter_(std::move(jitter)) {}

void CheckSchedule::calm(Clock::time_point now) {
  const double where = std::clamp(jitter_ ? jitter_() : 0.5, 0.0, 1.0);
  const auto range =
      std::chrono::duration_cast<std::chrono::milliseconds>(kCalmCheckMax - kCalmCheckMin);
  next_ =
      now + kCalmCheckMin +
      std::chrono::milliseconds(static_cast<int64_t>(where * static_cast<double>(range.count())));
  troubled_ = false;
}

void CheckSchedule::restart(Clock::time_point now) {
  running_ = false;
  answered_once_ = true;
  last_answer_ = now;
  calm(now);
}

void CheckSchedule::trouble(Clock::time_point now) {
  troubled_ = true;
  next_ = std::min(next_, now);
}

void CheckSchedule::weak_sign(Clock::time_point now) {
  if (!answered_once_ || now - last_answer_ >= kWeakSignQuiet) trouble(now);
}

void CheckSchedule::started(Clock::time_point) { running_ = true; }

void CheckSchedule::ended(bool answered, Clock::time_point now) {
  running_ = false;
  if (answered) {
    answered_once_ = true;
    last_answer_ = now;
    calm(now);
  } else {
    trouble(now);
  }
}

bool CheckSchedule::due(Clock::time_point now) const { return !running_ && now >= next_; }

namespace {

uint64_t count_of(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_number_unsigned() ? it->get<uint64_t>() : 0;
}

bool through_node(const nlohmann::json& connection) {
  const auto chains = connection.find("chains");
  if (chains == connection.end() || !chains->is_array()) return false;
  return std::any_of(chains->begin(), chains->end(),
                     [](const nlohmann::json& tag) { return tag == "proxy"; });
}

}  // namespace

void TrafficSigns::reset() {
  silent_.clear();
  have_totals_ = false;
}

TrafficSigns::Reading TrafficSigns::observe(const nlohmann::json& answer, Clock::time_point now) {
  Reading sign;
  if (!answer.is_object()) return sign;
  const uint64_t upload = count_of(answer, "uploadTotal");
  const uint64_t download = count_of(answer, "downloadTotal");
  sign.sent_into_silence = have_totals_ && upload > upload_ && download == download_;
  have_totals_ = true;
  upload_ = upload;
  download_ = download;
  std::set<std::string> open;
  const auto list = answer.find("connections");
  if (list != answer.end() && list->is_array()) {
    for (const auto& connection : *list) {
      if (!connection.is_object() || !through_node(connection)) continue;
      const auto id = connection.find("id");
      if (id == connection.end() || !id->is_string()) continue;
      if (count_of(connection, "upload") == 0 || count_of(connection, "download") != 0) continue;
      const std::string key = id->get<std::string>();
      open.insert(key);
      auto [entry, added] = silent_.try_emplace(key, Silent{now});
      if (!entry->second.counted && now - entry->second.since >= kStalledAfter) {
        entry->second.counted = true;
        sign.stalled = true;
      }
    }
  }
  std::erase_if(silent_, [&](const auto& entry) { return !open.contains(entry.first); });
  return sign;
}

}  // namespace nimbrel
