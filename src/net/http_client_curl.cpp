#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

#include "net/curl_transport.h"
#include "nimbrel/build_config.h"

namespace nimbrel {
namespace {

struct Transfer {
  CURL* easy = nullptr;
  bool discard_body = false;
  HttpResponse response;
  bool body_too_large = false;
  bool body_dropped = false;
  /// Status of the response whose headers are arriving (each hop of a redirect chain has one).
  long hop_status = 0;
  /// Set when a redirect would have left https; the transfer is stopped before it is followed.
  std::optional<std::string> downgrade_to;
};

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  // Every response of a redirect chain (and any 1xx) starts with a status line; only the final
  // response's headers count.
  if (line.starts_with("HTTP/")) {
    t->response.headers.clear();
    const size_t space = line.find(' ');
    t->hop_status = space == std::string_view::npos
                        ? 0
                        : std::atol(std::string(line.substr(space + 1, 3)).c_str());
    return line.size();
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return size * count;
  std::string_view name = line.substr(0, colon);
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  if (t->hop_status >= 300 && t->hop_status <= 399 && equals_ignoring_case(name, "location")) {
    // The address this hop was sent to: curl updates it on every redirect it follows.
    char* from = nullptr;
    curl_easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &from);
    if (from && redirect_leaves_https(from, value)) {
      t->downgrade_to = std::string(value);
      return 0;  // ends the transfer before the redirect is followed
    }
  }
  t->response.headers.emplace_back(std::string(name), std::string(value));
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  long status = 0;
  curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
  // Bodies nobody reads end the transfer instead of being downloaded.
  if (t->discard_body || is_error_status(static_cast<int>(status))) {
    t->body_dropped = true;
    return CURL_WRITEFUNC_ERROR;
  }
  if (t->response.body.size() + n > kMaxBodyBytes) {
    t->body_too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  t->response.body.append(data, n);
  return n;
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

Result<HttpResponse> perform(const CurlTransportOptions& options, const HttpRequest& request) {
  static std::once_flag global_init;
  std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return Error{"failed to create the HTTP client"};
  CURL* h = easy.get();

  NIMBREL_TRY(check_request(request));
  std::unique_ptr<curl_slist, ListDeleter> headers;
  for (const auto& [name, value] : request.headers) {
    // "Name;" is curl's way of sending a header with an empty value.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (!grown) return Error{"out of memory"};
    headers.release();
    headers.reset(grown);
  }
  Transfer t;
  t.easy = h;
  t.discard_body = request.discard_body;
  char error_buffer[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Direct connections unless the request names its proxy: an empty proxy disables the
  // environment's proxy variables, and "*" keeps NO_PROXY rules from mattering either way.
  const std::string proxy = request.proxy ? "http://" + *request.proxy : std::string();
  curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(h, CURLOPT_NOPROXY, request.proxy ? "" : "*");
  if (request.proxy) curl_easy_setopt(h, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  if (!options.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_file.c_str());
  const HttpLimits& limits = options.limits;
  const auto total = request.timeout ? std::min(*request.timeout, limits.total) : limits.total;
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(total.count()));
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, limits.low_speed_bytes);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.low_speed_window.count()));
  if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  // POST goes through CURLOPT_POST rather than a custom method so that a 301/302/303 answer
  // turns it into a GET, as browsers do; a custom method would stick across redirects.
  const bool bodyless = request.method == "GET" || request.method == "HEAD";
  if (request.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (request.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (!bodyless && (request.body || request.method == "POST")) {
    const std::string_view body = request.body ? std::string_view(*request.body) : "";
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
  }

  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);

  const CURLcode code = curl_easy_perform(h);
  if (t.downgrade_to) return https_downgrade_error(*t.downgrade_to);
  if (t.body_too_large) return body_too_large_error();
  if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && t.body_dropped)) {
    std::string text = curl_easy_strerror(code);
    if (error_buffer[0] != '\0') text += std::string(": ") + error_buffer;
    return Error{std::move(text)};
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  t.response.status = static_cast<int>(status);
  if (t.body_dropped) t.response.body.clear();
  return std::move(t.response);
}

}  // namespace

HttpTransport make_curl_transport(CurlTransportOptions options) {
  return [options = std::move(options)](const HttpRequest& request) {
    return perform(options, request);
  };
}

HttpTransport make_system_http_transport() {
  // Demo builds trust their local service's CA through a bundle fixed at build time.
  return make_curl_transport({.ca_file = build_config::kExtraCaFile});
}

}  // namespace nimbrel
