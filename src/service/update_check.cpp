#include "service/update_check.h"

#include "service/account.h"

namespace nimbrel {

nlohmann::ordered_json to_json(const UpdateRecord& record) {
  nlohmann::ordered_json j;
  j["has_update"] = record.has_update;
  j["latest"] = record.latest;
  j["current"] = record.current;
  j["url"] = record.url;
  return j;
}

UpdateRecord interpret_manifest(const nlohmann::json& manifest, std::string_view current,
                                std::string_view origin) {
  UpdateRecord record;
  record.current = std::string(current);
  record.url = std::string(origin);
  if (manifest.is_object()) {
    if (auto it = manifest.find("version"); it != manifest.end() && it->is_string()) {
      record.latest = it->get<std::string>();
    }
    if (auto it = manifest.find("url"); it != manifest.end() && it->is_string()) {
      record.url = it->get<std::string>();
    }
  }
  record.has_update = !record.latest.empty() && record.latest != current;
  return record;
}

Result<UpdateRecord> check_for_update(const HttpTransport& http, std::string_view origin,
                                      std::string_view current) {
  HttpRequest request;
  request.url = std::string(origin) + kVersionManifestPath;
  NIMBREL_TRY_ASSIGN(const auto manifest, service_exchange(http, request));
  return interpret_manifest(manifest, current, origin);
}

}  // namespace nimbrel
