#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace nimbrel {

/// Largest body any request reads (10 MiB).
inline constexpr size_t kMaxBodyBytes = 10 * 1024 * 1024;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  /// Sent exactly as given, in this order, beside the client's own default headers.
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
};

struct HttpResponse {
  int status = 0;
  /// In the order received; names as the server wrote them.
  std::vector<std::pair<std::string, std::string>> headers;
  /// Raw bytes, at most kMaxBodyBytes.
  std::string body;

  /// The first header of that name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

/// Performs one request with a fresh client: default TLS verification, never any proxy (whatever
/// the environment says), only http and https (redirects included). Transport failures and
/// bodies over kMaxBodyBytes are errors carrying the client's description; the status is
/// returned as it came (see error_for_status).
using HttpTransport = std::function<Result<HttpResponse>(const HttpRequest&)>;

/// "http status: N" for a status from 400 to 599, success otherwise.
Status error_for_status(const HttpResponse& response);

}  // namespace nimbrel
