#include "net/http_client.h"

#include "common/text.h"

namespace nimbrel {
namespace {

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

/// The scheme of an absolute address, lower-cased; empty for a relative one.
std::string scheme_of(std::string_view url) {
  auto is_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  auto is_scheme_char = [&](char c) {
    return is_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  };
  while (!url.empty() && (url.front() == ' ' || url.front() == '\t')) url.remove_prefix(1);
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(url[0])) return {};
  std::string scheme;
  for (char c : url.substr(0, colon)) {
    if (!is_scheme_char(c)) return {};
    scheme += c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
  }
  return scheme;
}

/// True for an absolute http(s) address and for a relative one (same scheme as the request).
bool location_is_http(std::string_view location) {
  const size_t colon = location.find(':');
  const size_t delimiter = location.find_first_of("/?#");
  if (colon == std::string_view::npos ||
      (delimiter != std::string_view::npos && delimiter < colon)) {
    return true;
  }
  std::string scheme(location.substr(0, colon));
  for (char& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return scheme == "http" || scheme == "https";
}

bool has_line_break_or_nul(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace

Status check_request(const HttpRequest& request) {
  if (request.method.empty() || has_line_break_or_nul(request.method)) {
    return Error{"invalid HTTP method"};
  }
  for (const auto& [name, value] : request.headers) {
    // A line break would smuggle further headers into the request.
    if (name.empty() || has_line_break_or_nul(name) || has_line_break_or_nul(value) ||
        name.find(':') != std::string::npos) {
      return Error{"invalid HTTP header: " + name};
    }
  }
  return {};
}

bool is_error_status(int status) { return status < 200 || status >= 400; }

Error body_too_large_error() {
  return Error{"response body is larger than " + std::to_string(kMaxBodyBytes) + " bytes"};
}

bool redirect_leaves_https(std::string_view from, std::string_view location) {
  if (scheme_of(from) != "https") return false;
  // A relative or scheme-relative location keeps https.
  return scheme_of(location) == "http";
}

Error https_downgrade_error(std::string_view location) {
  return Error{"redirect from https to http refused: " + std::string(location)};
}

Status check_unfollowed_redirect(const HttpResponse& response, std::string_view url) {
  if (response.status < 300 || response.status > 399) return {};
  const auto location = response.header("Location");
  if (!location) return {};
  if (!location_is_http(*location)) {
    return Error{"unsupported URL scheme in redirect: " + *location};
  }
  if (redirect_leaves_https(url, *location)) return https_downgrade_error(*location);
  return {};
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equals_ignoring_ascii_case(key, name)) return value;
  }
  return std::nullopt;
}

Status error_for_status(const HttpResponse& response) {
  // A redirect that names no place to go is no answer either.
  const bool lost_redirect =
      response.status >= 300 && response.status <= 399 && !response.header("Location").has_value();
  if (is_error_status(response.status) || lost_redirect) {
    return Error{"http status: " + std::to_string(response.status)};
  }
  return {};
}

Result<HttpResponse> send_checked(const HttpTransport& http, const HttpRequest& request) {
  auto response = http(request);
  if (!response) return response;
  if (auto status = error_for_status(*response); !status) return Error{status.error()};
  return response;
}

namespace {

// "scheme://authority" of an absolute address, lower-cased; empty when it is not one.
std::string origin_of(std::string_view url) {
  const std::string scheme = scheme_of(url);
  if (scheme.empty() || url.substr(scheme.size(), 3) != "://") return {};
  const std::string_view rest = url.substr(scheme.size() + 3);
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty()) return {};
  std::string origin = scheme + "://";
  for (char c : authority) origin += c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
  return origin;
}

}  // namespace

Error cross_origin_redirect_error(std::string_view location) {
  return Error{"redirect of a request with credentials to another origin refused: " +
               std::string(location)};
}

Result<HttpResponse> send_within_origin(const HttpTransport& http, HttpRequest request) {
  request.follow_redirects = false;
  const std::string origin = origin_of(request.url);
  for (int hop = 0;; ++hop) {
    NIMBREL_TRY_ASSIGN(HttpResponse response, http(request));
    const auto location = response.header("Location");
    if (response.status < 300 || response.status > 399 || !location) return response;
    if (hop == 10) return Error{"Maximum (10) redirects followed"};
    std::string next;
    if (location->starts_with("/") && !location->starts_with("//")) {
      next = origin + *location;
    } else if (!origin.empty() && origin_of(*location) == origin) {
      next = *location;
    } else {
      return cross_origin_redirect_error(*location);
    }
    if (response.status != 307 && response.status != 308) {
      request.method = "GET";
      request.body.reset();
    }
    request.url = std::move(next);
  }
}

Result<std::string> body_text(HttpResponse&& response) {
  if (!is_valid_utf8(response.body)) {
    return Error{"error decoding response body: invalid UTF-8"};
  }
  return std::move(response.body);
}

}  // namespace nimbrel
