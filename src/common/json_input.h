#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace nimbrel {

/// Parses JSON text like nlohmann::json::parse, but remembers, in every object that named a key
/// twice, which key it was (later values still win). Throws nlohmann::json::parse_error.
nlohmann::json parse_json_keeping_duplicates(std::string_view text);

/// The first key that the object named twice, if parse_json_keeping_duplicates saw one.
std::optional<std::string> duplicated_key(const nlohmann::json& object);

/// The value as a TCP port when it is a JSON integer from 0 to 65535; nothing for any other value
/// (a number out of range, a fraction, a string holding digits).
std::optional<uint16_t> json_port(const nlohmann::json& value);

}  // namespace nimbrel
