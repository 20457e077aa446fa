#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "net/http_client.h"

namespace nimbrel {

/// Traffic use, allowance and expiry as a subscription server reports them; 0 when not given.
struct UserInfo {
  uint64_t upload = 0;
  uint64_t download = 0;
  uint64_t total = 0;
  uint64_t expire = 0;

  bool operator==(const UserInfo&) const = default;
};

/// {"upload", "download", "total", "expire"} in that order.
nlohmann::ordered_json to_json(const UserInfo& info);

/// Reads a "subscription-userinfo" value: "key=value" pieces separated by ";", keys and values
/// trimmed, exact lower-case keys only, later pieces win, malformed numbers read as 0. Fails only
/// when the value holds a byte outside visible ASCII other than a tab.
Result<UserInfo> parse_userinfo_header(std::string_view value);

/// Requests the subscription and reads its "subscription-userinfo" header; the body is dropped
/// unread. "订阅无用户信息" without the header.
Result<UserInfo> fetch_user_info(const HttpTransport& http, const std::optional<std::string>& url,
                                 std::string_view default_url);

}  // namespace nimbrel
