#include <windows.h>
// After windows.h:
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "common/win32.h"
#include "net/winhttp_transport.h"

namespace nimbrel {
namespace {

struct InternetDeleter {
  void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};
using Internet = std::unique_ptr<void, InternetDeleter>;

/// WinHTTP's failures read like every other OS failure (os_error_text finds their messages).
Error winhttp_error(DWORD code) { return Error{win::os_error_text(code)}; }

/// Every time limit reached reads the same, on Windows and under wine alike.
Error timed_out() { return Error{"The operation timed out (os error 12002)"}; }

Error last_winhttp_error() {
  const DWORD code = GetLastError();
  // Wine reports a wait that ran out as the socket's WSAETIMEDOUT (10060).
  if (code == ERROR_WINHTTP_TIMEOUT || code == 10060) return timed_out();
  return winhttp_error(code);
}

using Clock = std::chrono::steady_clock;

/// WinHTTP limits single waits only; the whole exchange and the low-speed rule are kept here.
class Pacer {
 public:
  Pacer(const HttpLimits& limits, std::optional<std::chrono::milliseconds> tighter)
      : limits_(limits),
        deadline_(Clock::now() + (tighter ? std::min(*tighter, limits.total) : limits.total)),
        window_start_(Clock::now()) {}

  /// Bounds the next blocking call on `request` by the low-speed window and the time left;
  /// false once no time is left.
  bool arm(HINTERNET request) const {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
    if (left.count() <= 0) return false;
    DWORD ms = static_cast<DWORD>(std::min<long long>(
        left.count(),
        std::chrono::duration_cast<std::chrono::milliseconds>(limits_.low_speed_window).count()));
    ms = std::max<DWORD>(ms, 1);
    for (DWORD option : {WINHTTP_OPTION_SEND_TIMEOUT, WINHTTP_OPTION_RECEIVE_TIMEOUT,
                         WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT}) {
      WinHttpSetOption(request, option, &ms, sizeof ms);
    }
    return true;
  }

  /// Counts bytes that arrived; false when the average over a full window fell below the floor.
  bool moved(size_t bytes) {
    window_bytes_ += bytes;
    const auto now = Clock::now();
    if (now - window_start_ < limits_.low_speed_window) return true;
    const auto floor = static_cast<size_t>(limits_.low_speed_bytes) *
                       static_cast<size_t>(limits_.low_speed_window.count());
    if (window_bytes_ < floor) return false;
    window_start_ = now;
    window_bytes_ = 0;
    return true;
  }

  void restart_window() {
    window_start_ = Clock::now();
    window_bytes_ = 0;
  }

 private:
  HttpLimits limits_;
  Clock::time_point deadline_;
  Clock::time_point window_start_;
  size_t window_bytes_ = 0;
};

/// The address the request is at now: after redirects WinHTTP followed, the last one.
std::string current_url(HINTERNET request) {
  DWORD size = 0;
  WinHttpQueryOption(request, WINHTTP_OPTION_URL, nullptr, &size);
  if (size == 0) return {};
  std::wstring url(size / sizeof(wchar_t), L'\0');
  if (!WinHttpQueryOption(request, WINHTTP_OPTION_URL, url.data(), &size)) return {};
  url.resize(wcsnlen(url.c_str(), url.size()));
  return win::narrow(url);
}

/// The final response's header lines, after its status line, as name/value pairs.
std::vector<std::pair<std::string, std::string>> parse_raw_headers(std::string_view raw) {
  std::vector<std::pair<std::string, std::string>> headers;
  bool status_line = true;
  while (!raw.empty()) {
    const size_t end = raw.find("\r\n");
    std::string_view line = raw.substr(0, end);
    raw.remove_prefix(end == std::string_view::npos ? raw.size() : end + 2);
    if (status_line) {
      status_line = false;
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = line.substr(0, colon);
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    headers.emplace_back(std::string(name), std::string(value));
  }
  return headers;
}

Result<HttpResponse> perform(const HttpLimits& limits, const HttpRequest& request) {
  NIMBREL_TRY(check_request(request));
  std::vector<std::wstring> header_lines;
  for (const auto& [name, value] : request.headers) {
    header_lines.push_back(win::wide(name + ": " + value));
  }

  const std::wstring url = win::wide(request.url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength =
      static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) {
    return last_winhttp_error();
  }
  // Only http and https, whatever else the system could reach.
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
    return Error{"unsupported URL scheme: " +
                 win::narrow({parts.lpszScheme, parts.dwSchemeLength})};
  }
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring target(parts.lpszUrlPath, parts.dwUrlPathLength);
  target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (target.empty()) target = L"/";

  // A fresh session per request, never the system's proxy nor the environment's: only the one the
  // request names.
  const std::wstring proxy = request.proxy ? win::wide(*request.proxy) : std::wstring();
  Internet session(request.proxy ? WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NAMED_PROXY,
                                               proxy.c_str(), WINHTTP_NO_PROXY_BYPASS, 0)
                                 : WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY,
                                               WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return last_winhttp_error();
  Pacer pacer(limits, request.timeout);
  const int connect_ms = static_cast<int>(limits.connect.count());
  const int wait_ms = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(limits.low_speed_window).count());
  WinHttpSetTimeouts(session.get(), connect_ms, connect_ms, wait_ms, wait_ms);
  Internet connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
  if (!connection) return last_winhttp_error();
  Internet handle(
      WinHttpOpenRequest(connection.get(), win::wide(request.method).c_str(), target.c_str(),
                         nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                         parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
  if (!handle) return last_winhttp_error();

  // Follow redirects like the other platform's client: any http(s) target, at most 10, except
  // from https back to http, where WinHTTP stops and the redirect is refused below.
  DWORD policy = request.follow_redirects ? WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP
                                          : WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttpSetOption(handle.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
  DWORD max_redirects = 10;
  WinHttpSetOption(handle.get(), WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &max_redirects,
                   sizeof max_redirects);

  // One header per call and plain ADD: the replacing mode takes one header at a time and drops
  // a header whose value is empty, and an empty token is still a header the service must see.
  for (const std::wstring& line : header_lines) {
    if (!WinHttpAddRequestHeaders(handle.get(), line.c_str(), static_cast<DWORD>(line.size()),
                                  WINHTTP_ADDREQ_FLAG_ADD)) {
      return last_winhttp_error();
    }
  }
  const std::string& body = request.body ? *request.body : std::string();
  if (!pacer.arm(handle.get())) return timed_out();
  if (!WinHttpSendRequest(handle.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                          body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(body.data()),
                          static_cast<DWORD>(body.size()), static_cast<DWORD>(body.size()), 0) ||
      !WinHttpReceiveResponse(handle.get(), nullptr)) {
    return last_winhttp_error();
  }

  HttpResponse response;
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!WinHttpQueryHeaders(handle.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return last_winhttp_error();
  }
  response.status = static_cast<int>(status);

  size = 0;
  WinHttpQueryHeaders(handle.get(), WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                      WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() == ERROR_INSUFFICIENT_BUFFER && size > 0) {
    std::wstring raw(size / sizeof(wchar_t), L'\0');
    if (WinHttpQueryHeaders(handle.get(), WINHTTP_QUERY_RAW_HEADERS_CRLF,
                            WINHTTP_HEADER_NAME_BY_INDEX, raw.data(), &size,
                            WINHTTP_NO_HEADER_INDEX)) {
      raw.resize(size / sizeof(wchar_t));
      response.headers = parse_raw_headers(win::narrow(raw));
    }
  }

  // WinHTTP stops at a redirect it will not follow; one to another scheme, or from https to
  // http, is an error here as it is on the other platform.
  if (status >= 300 && status <= 399) {
    NIMBREL_TRY(check_unfollowed_redirect(response, current_url(handle.get())));
  }

  // Bodies nobody reads are not downloaded.
  if (request.discard_body || is_error_status(response.status) || request.method == "HEAD") {
    return response;
  }
  pacer.restart_window();
  while (true) {
    DWORD available = 0;
    if (!pacer.arm(handle.get())) return timed_out();
    if (!WinHttpQueryDataAvailable(handle.get(), &available)) return last_winhttp_error();
    if (available == 0) break;
    // A trickle keeps every single wait short; the average over the window gives it away.
    if (!pacer.moved(available)) return timed_out();
    if (response.body.size() + available > kMaxBodyBytes) return body_too_large_error();
    const size_t offset = response.body.size();
    response.body.resize(offset + available);
    DWORD read = 0;
    if (!WinHttpReadData(handle.get(), response.body.data() + offset, available, &read)) {
      return last_winhttp_error();
    }
    response.body.resize(offset + read);
  }
  return response;
}

}  // namespace

HttpTransport make_winhttp_transport(HttpLimits limits) {
  return [limits](const HttpRequest& request) { return perform(limits, request); };
}

HttpTransport make_system_http_transport() { return make_winhttp_transport(); }

}  // namespace nimbrel
