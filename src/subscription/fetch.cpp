/*
 * Turns an optional address into a list of nodes: the address is settled, one checked request is
 * sent, its body is read as text and that text is parsed. A stage that fails ends the run with its
 * own error text, so later stages see good input only.
 */
#include "subscription/fetch.h"

#include "common/text.h"
#include "subscription/parse.h"

namespace nimbrel {

std::string subscription_address(const std::optional<std::string>& url,
                                 std::string_view default_url) {
  if (!url || trim(*url).empty()) return std::string(default_url);
  return *url;
}

Result<HttpResponse> subscription_request(const HttpTransport& http,
                                          const std::optional<std::string>& url,
                                          std::string_view default_url, bool discard_body) {
  HttpRequest request;
  request.url = subscription_address(url, default_url);
  request.headers = {{"User-Agent", kSubscriptionUserAgent}};
  request.discard_body = discard_body;
  return send_checked(http, request);
}

Result<std::vector<NodeInfo>> fetch_nodes(const HttpTransport& http,
                                          const std::optional<std::string>& url,
                                          std::string_view default_url) {
  auto response = subscription_request(http, url, default_url);
  if (!response) return Error{response.error()};
  auto text = body_text(std::move(*response));
  if (!text) return Error{text.error()};
  // One node over the limit is enough to tell "too many" from "exactly full", and parsing stops
  // there however long the body is.
  std::vector<NodeInfo> nodes = parse_subscription(*text, kMaxNodes + 1);
  if (nodes.empty()) return Error{"订阅解析失败"};
  if (nodes.size() > kMaxNodes) return Error{kTooManyNodes};
  return nodes;
}

}  // namespace nimbrel
