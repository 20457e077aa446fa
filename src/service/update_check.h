#pragma once

#include <nlohmann/json.hpp>
#include <optional>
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

/// The longest version text a manifest may name; a longer one is not a version.
inline constexpr size_t kMaxVersionLength = 32;

/// Compares two dotted numeric versions ("1.2.10"; missing parts count as 0): negative, 0 or
/// positive as `a` is older, the same or newer; nothing when either is not such a version (empty,
/// other characters, an empty or over-long part, over kMaxVersionLength).
std::optional<int> compare_versions(std::string_view a, std::string_view b);

/// Reads a parsed manifest: `latest` is the string `version` when it is a dotted numeric version
/// (else empty), `url` the string `url` (else `origin`); an update is a `latest` newer than
/// `current` (compare_versions), never an older or equal one.
UpdateRecord interpret_manifest(const nlohmann::json& manifest, std::string_view current,
                                std::string_view origin);

/// GETs origin + "/version.json" and interprets it.
Result<UpdateRecord> check_for_update(const HttpTransport& http, std::string_view origin,
                                      std::string_view current);

}  // namespace nimbrel
