#pragma once

#include <chrono>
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
  /// Sent exactly as given, in this order, beside the client's own default headers. A name or
  /// value holding CR, LF or NUL is refused before anything is sent.
  std::vector<std::pair<std::string, std::string>> headers;
  /// Sent with any method but GET and HEAD.
  std::optional<std::string> body;
  /// Drop the response body unread (the request ends once the headers are in).
  bool discard_body = false;
  /// A tighter bound for the whole exchange than the transport's HttpLimits::total (requests to
  /// the local core use one).
  std::optional<std::chrono::milliseconds> timeout;
  /// False: a 3xx answer comes back as it is, unfollowed (send_within_origin follows it).
  bool follow_redirects = true;
  /// "host:port" of an HTTP proxy this one request goes through (CONNECT for https), set only
  /// by the caller that means it; otherwise the request goes straight to its address.
  std::optional<std::string> proxy;
};

/// The time limits of every request, so that a server that never answers, or trickles, cannot
/// hold a command (and every command behind it) for long. Generous enough that a full-size body
/// (kMaxBodyBytes) arrives at 36 KiB/s and a typical subscription of 1 MiB at 4 KiB/s.
struct HttpLimits {
  /// Name lookup, TCP and TLS handshakes.
  std::chrono::milliseconds connect{15'000};
  /// The whole exchange, redirects included.
  std::chrono::milliseconds total{300'000};
  /// Given up when on average fewer than `low_speed_bytes` per second moved during
  /// `low_speed_window` (waiting for the answer counts as moving nothing).
  long low_speed_bytes = 1024;
  std::chrono::seconds low_speed_window{30};
};

struct HttpResponse {
  /// The status of the final response after redirects.
  int status = 0;
  /// Headers of the final response, in the order received; names as the server wrote them.
  std::vector<std::pair<std::string, std::string>> headers;
  /// Raw bytes, at most kMaxBodyBytes. Empty when the status is 400 or above or the request
  /// asked to discard the body: such bodies are never read.
  std::string body;

  /// The first header of that name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

/// Performs one request with a fresh client: default TLS verification, no proxy but the request's
/// own `proxy` (whatever the environment or the system settings say), only http and https
/// (redirects included, at most 10, never from https back to http), within HttpLimits. Transport
/// failures, time limits reached and bodies over kMaxBodyBytes are errors carrying the client's
/// description; the status is returned as it came (see error_for_status).
using HttpTransport = std::function<Result<HttpResponse>(const HttpRequest&)>;

/// The operating system's transport (libcurl on Linux, WinHTTP on Windows).
HttpTransport make_system_http_transport();

/// True when following `location` (a Location value, absolute or relative) from `from` (the
/// absolute address that answered with it) would leave https for plain http: a 307/308 would
/// re-send the request, credentials included, in clear text.
bool redirect_leaves_https(std::string_view from, std::string_view location);

/// The error of such a redirect.
Error https_downgrade_error(std::string_view location);

/// For a transport that stops at the redirects it will not follow: success unless `response` is
/// a 3xx whose Location names a scheme other than http(s) ("unsupported URL scheme in redirect:
/// LOCATION") or leaves https for http (https_downgrade_error). `url` is the address that
/// answered, after the redirects already followed.
Status check_unfollowed_redirect(const HttpResponse& response, std::string_view url);

/// What both transports refuse before anything is sent: an empty method, and a method, header
/// name or value that could smuggle further lines into the request ("invalid HTTP method",
/// "invalid HTTP header: NAME"). The schemes are each transport's own check: libcurl's text
/// names the refused protocol its own way.
Status check_request(const HttpRequest& request);

/// A status outside 200 to 399 (4xx, 5xx, and anything no server should send: 1xx as a final
/// answer, 600 and above): the transports never read its body, error_for_status fails it.
bool is_error_status(int status);

/// The error of a body over kMaxBodyBytes.
Error body_too_large_error();

/// "http status: N" for an is_error_status status and for a 3xx without a Location, success
/// otherwise.
Status error_for_status(const HttpResponse& response);

/// Sends the request and turns an error status (error_for_status) into its error.
Result<HttpResponse> send_checked(const HttpTransport& http, const HttpRequest& request);

/// The error of a redirect away from the origin of a request send_within_origin made.
Error cross_origin_redirect_error(std::string_view location);

/// For requests that carry credentials (a password in the body, a token in a header): redirects
/// are followed only within the request's own origin (scheme, host and port), at most 10, so the
/// credentials never reach another server. 307 and 308 send the same request again; the others
/// a GET without a body, as the transports do. Anything else, a relative path included, is
/// cross_origin_redirect_error. The last answer comes back with its status as it came.
Result<HttpResponse> send_within_origin(const HttpTransport& http, HttpRequest request);

/// The body as text: an error when it is not well-formed UTF-8.
Result<std::string> body_text(HttpResponse&& response);

}  // namespace nimbrel
