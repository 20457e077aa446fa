#include "service/update_check.h"

#include <algorithm>
#include <cstdint>
#include <vector>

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

namespace {

// The numeric parts of a dotted version; nothing for anything else.
std::optional<std::vector<uint32_t>> version_parts(std::string_view text) {
  if (text.empty() || text.size() > kMaxVersionLength) return std::nullopt;
  std::vector<uint32_t> parts;
  size_t from = 0;
  while (true) {
    const size_t dot = std::min(text.find('.', from), text.size());
    const std::string_view part = text.substr(from, dot - from);
    if (part.empty() || part.size() > 9 ||
        part.find_first_not_of("0123456789") != std::string_view::npos) {
      return std::nullopt;
    }
    parts.push_back(static_cast<uint32_t>(std::stoul(std::string(part))));
    if (dot == text.size()) return parts;
    from = dot + 1;
  }
}

}  // namespace

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  auto left = version_parts(a);
  auto right = version_parts(b);
  if (!left || !right) return std::nullopt;
  const size_t size = std::max(left->size(), right->size());
  left->resize(size, 0);
  right->resize(size, 0);
  if (*left == *right) return 0;
  return *left < *right ? -1 : 1;
}

UpdateRecord interpret_manifest(const nlohmann::json& manifest, std::string_view current,
                                std::string_view origin) {
  UpdateRecord record;
  record.current = std::string(current);
  record.url = std::string(origin);
  if (manifest.is_object()) {
    // Anything but a version (a 5 MB string, say) is not shown as one.
    if (auto it = manifest.find("version");
        it != manifest.end() && it->is_string() && version_parts(it->get<std::string>())) {
      record.latest = it->get<std::string>();
    }
    if (auto it = manifest.find("url"); it != manifest.end() && it->is_string()) {
      record.url = it->get<std::string>();
    }
  }
  const auto order = compare_versions(record.latest, current);
  record.has_update = order && *order > 0;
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
