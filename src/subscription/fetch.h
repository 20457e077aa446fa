#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "net/http_client.h"
#include "subscription/node_info.h"

namespace nimbrel {

/// The User-Agent every subscription request carries; subscription servers pick their output
/// format by it.
inline constexpr char kSubscriptionUserAgent[] = "clash-verge/v2";

/// The address to request: `default_url` when `url` is absent, empty or only White_Space;
/// otherwise `url` exactly as given (not trimmed).
std::string subscription_address(const std::optional<std::string>& url,
                                 std::string_view default_url);

/// GET of the subscription address with the subscription User-Agent. Transport failures and a
/// status from 400 to 599 are errors with the client's text.
Result<HttpResponse> subscription_request(const HttpTransport& http,
                                          const std::optional<std::string>& url,
                                          std::string_view default_url, bool discard_body = false);

/// The most nodes a subscription may list. Real services list hundreds; the page shows a card
/// and runs a probe per node, so a list of this size is already slow to use, and one of a million
/// (a 10 MiB body holds that many) would take the window down with it.
inline constexpr size_t kMaxNodes = 10'000;

/// The error for a subscription with more than kMaxNodes nodes.
inline constexpr char kTooManyNodes[] = "订阅节点过多（超过 10000 个）";

/// Downloads and parses the subscription: its nodes in subscription order, never empty
/// ("订阅解析失败" when the body yields none), at most kMaxNodes (kTooManyNodes beyond).
Result<std::vector<NodeInfo>> fetch_nodes(const HttpTransport& http,
                                          const std::optional<std::string>& url,
                                          std::string_view default_url);

}  // namespace nimbrel
