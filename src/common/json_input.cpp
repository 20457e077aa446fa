/*
 * Parses JSON while noting repeated object keys, and reads ports out of parsed values. The parser
 * callback keeps one Level for each object still open. When an object with a repeated key closes,
 * that key is stored inside the object itself under a marker member, which duplicated_key looks up
 * later. Code that iterates over such an object meets the marker too.
 */
#include "common/json_input.h"

#include <set>
#include <vector>

namespace nimbrel {
namespace {

// A key no parsed document can contain: the parser rejects invalid UTF-8, and 0xFF never occurs
// in valid UTF-8.
const std::string kDuplicateMarker =
    "\xff"
    "duplicate";

}  // namespace

nlohmann::json parse_json_keeping_duplicates(std::string_view text) {
  struct Level {
    std::set<std::string> keys;
    std::optional<std::string> duplicate;
  };
  std::vector<Level> levels;
  auto callback = [&levels](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using Event = nlohmann::json::parse_event_t;
    switch (event) {
      case Event::object_start:
        levels.emplace_back();
        break;
      case Event::key: {
        Level& level = levels.back();
        const auto& key = parsed.get_ref<const std::string&>();
        // The insert reports false for a key already seen, and the second test keeps the first
        // repeat: keys a, b, b, a leave b.
        if (!level.keys.insert(key).second && !level.duplicate) level.duplicate = key;
        break;
      }
      case Event::object_end:
        if (levels.back().duplicate) parsed[kDuplicateMarker] = *levels.back().duplicate;
        levels.pop_back();
        break;
      default:
        break;
    }
    return true;
  };
  return nlohmann::json::parse(text.begin(), text.end(), callback);
}

std::optional<std::string> duplicated_key(const nlohmann::json& object) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(kDuplicateMarker);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<uint16_t> json_port(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    if (value.get<uint64_t>() <= 65535) return static_cast<uint16_t>(value.get<uint64_t>());
  } else if (value.is_number_integer()) {
    // Signed values get here, so -1 is refused before the cast could wrap it to 65535.
    const int64_t n = value.get<int64_t>();
    if (n >= 0 && n <= 65535) return static_cast<uint16_t>(n);
  }
  return std::nullopt;
}

}  // namespace nimbrel
