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

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equals_ignoring_ascii_case(key, name)) return value;
  }
  return std::nullopt;
}

Status error_for_status(const HttpResponse& response) {
  if (response.status >= 400 && response.status <= 599) {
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

Result<std::string> body_text(HttpResponse&& response) {
  if (!is_valid_utf8(response.body)) {
    return Error{"error decoding response body: invalid UTF-8"};
  }
  return std::move(response.body);
}

}  // namespace nimbrel
