#include "app/kept_subscription.h"

#include "common/json_input.h"
#include "common/sha256.h"
#include "subscription/fetch.h"

namespace nimbrel {
namespace {

std::filesystem::path kept_path(const std::filesystem::path& dir, std::string_view address,
                                const char* kind) {
  return dir / ("kept-" + sha256_hex(address) + "-" + kind + ".json");
}

std::optional<nlohmann::json> parse_object(std::string_view text) {
  try {
    auto value = parse_json_keeping_duplicates(text);
    if (!value.is_object() || duplicated_key(value)) return std::nullopt;
    return value;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

std::optional<int64_t> fetched_at(const nlohmann::json& object) {
  const auto found = object.find(kFetchedAtKey);
  if (found == object.end() || !found->is_number_integer()) return std::nullopt;
  const auto seconds = found->get<int64_t>();
  if (seconds < 0) return std::nullopt;
  return seconds;
}

std::optional<uint64_t> count(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_number_unsigned()) return std::nullopt;
  return found->get<uint64_t>();
}

}  // namespace

std::filesystem::path kept_nodes_path(const std::filesystem::path& dir, std::string_view address) {
  return kept_path(dir, address, "nodes");
}

std::filesystem::path kept_user_info_path(const std::filesystem::path& dir,
                                          std::string_view address) {
  return kept_path(dir, address, "user-info");
}

std::string encode_kept_nodes(const KeptNodes& kept) {
  nlohmann::ordered_json file;
  file[kFetchedAtKey] = kept.fetched_at;
  auto& nodes = file["nodes"] = nlohmann::ordered_json::array();
  for (const auto& node : kept.nodes) nodes.push_back(node_to_json(node));
  return file.dump() + "\n";
}

std::string encode_kept_user_info(const KeptUserInfo& kept) {
  nlohmann::ordered_json file;
  file[kFetchedAtKey] = kept.fetched_at;
  file["user_info"] = to_json(kept.info);
  return file.dump() + "\n";
}

std::optional<KeptNodes> decode_kept_nodes(std::string_view text) {
  const auto file = parse_object(text);
  if (!file) return std::nullopt;
  const auto when = fetched_at(*file);
  const auto nodes = file->find("nodes");
  if (!when || nodes == file->end() || !nodes->is_array() || nodes->empty() ||
      nodes->size() > kMaxNodes) {
    return std::nullopt;
  }
  KeptNodes kept{*when, {}};
  for (const auto& value : *nodes) {
    auto node = node_from_json(value);
    if (!node) return std::nullopt;
    kept.nodes.push_back(std::move(*node));
  }
  return kept;
}

std::optional<KeptUserInfo> decode_kept_user_info(std::string_view text) {
  const auto file = parse_object(text);
  if (!file) return std::nullopt;
  const auto when = fetched_at(*file);
  const auto info = file->find("user_info");
  if (!when || info == file->end() || !info->is_object()) return std::nullopt;
  const auto upload = count(*info, "upload"), download = count(*info, "download"),
             total = count(*info, "total"), expire = count(*info, "expire");
  if (!upload || !download || !total || !expire) return std::nullopt;
  return KeptUserInfo{*when, {*upload, *download, *total, *expire}};
}

}  // namespace nimbrel
