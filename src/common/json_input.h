#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace nimbrel {

/// Parses JSON text like nlohmann::json::parse, but remembers, in every object that named a key
/// twice, which key it was (later values still win). Throws nlohmann::json::parse_error.
nlohmann::json parse_json_keeping_duplicates(std::string_view text);

/// The first key that the object named twice, if parse_json_keeping_duplicates saw one.
std::optional<std::string> duplicated_key(const nlohmann::json& object);

}  // namespace nimbrel
