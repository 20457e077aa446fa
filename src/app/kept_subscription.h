#pragma once
// The last good answer for each subscription address, kept in the data folder, so that an outage
// of the service (down, slow, an error status, a garbage body) never leaves nothing to connect
// to. One file per address and kind, replaced whole; its name is the SHA-256 of the address, so
// that no address can name a path and none can read another's list.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "subscription/node_info.h"
#include "subscription/user_info.h"

namespace nimbrel {

/// The key an answer from a kept list carries beside each node's (and the user info's) own: when
/// that list was downloaded, in seconds since 1970 (UTC).
inline constexpr char kFetchedAtKey[] = "fetched_at";

std::filesystem::path kept_nodes_path(const std::filesystem::path& dir, std::string_view address);
std::filesystem::path kept_user_info_path(const std::filesystem::path& dir,
                                          std::string_view address);

struct KeptNodes {
  int64_t fetched_at = 0;
  std::vector<NodeInfo> nodes;
};

struct KeptUserInfo {
  int64_t fetched_at = 0;
  UserInfo info;
};

/// The file's text. Nodes go in their bridge form (node_to_json), so the file reads back whatever
/// the record carries.
std::string encode_kept_nodes(const KeptNodes& kept);
std::string encode_kept_user_info(const KeptUserInfo& kept);

/// Nothing for a text that is damaged, holds no node or more than kMaxNodes, or any node the
/// bridge would refuse: such a list is not answered at all.
std::optional<KeptNodes> decode_kept_nodes(std::string_view text);
std::optional<KeptUserInfo> decode_kept_user_info(std::string_view text);

}  // namespace nimbrel
