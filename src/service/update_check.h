#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "common/result.h"
#include "net/http_client.h"

namespace nimbrel {

inline constexpr char kVersionManifestPath[] = "/version.json";

struct UpdateRecord {
  bool has_update = false;
  std::string latest;
  std::string current;
  std::string url;
};

/// {"has_update", "latest", "current", "url"} in that order.
nlohmann::ordered_json to_json(const UpdateRecord& record);

/// Reads a parsed manifest: `latest` is the string `version` (else empty), `url` the string
/// `url` (else `origin`); an update is any non-empty `latest` that differs byte for byte from
/// `current` — there is no version ordering.
UpdateRecord interpret_manifest(const nlohmann::json& manifest, std::string_view current,
                                std::string_view origin);

/// GETs origin + "/version.json" and interprets it.
Result<UpdateRecord> check_for_update(const HttpTransport& http, std::string_view origin,
                                      std::string_view current);

}  // namespace nimbrel
