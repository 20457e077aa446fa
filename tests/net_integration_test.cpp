// The network commands through the dispatcher and the real libcurl transport against the fake
// service on 127.0.0.1, over HTTP and HTTPS (test CA).

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <utility>

#include "app/command_queue.h"
#include "app/dispatch.h"
#include "app/page_bridge.h"
#include "app/platform_services.h"
#include "engine/connection_log.h"
#include "net/curl_transport.h"
#include "subscription/tcp_probe.h"
#include "support/fake_service.h"
#include "support/paced_server.h"
#include "support/test_nodes.h"

namespace nimbrel {
namespace {

using nlohmann::json;
using testing::FakeService;
using testing::Reply;

constexpr char kToken[] = "0123456789abcdef0123456789abcdef";

// Two nodes of different types: a count of 2 in the tests below means that the whole list was
// read.
const std::string kSubscription =
    "proxies:\n"
    "  - {name: HK 1, type: vless, server: 10.0.0.1, port: 443, uuid: u1, servername: a.test}\n"
    "  - {name: JP 2, type: ss, server: 10.0.0.2, port: 8388, password: p, cipher: aes-128-gcm}\n";

/// A loopback listener that never accepts.
class Listener {
 public:
  // The zeroed address asks for port 0, so the kernel picks a free one and getsockname reads it
  // back. Clients still connect although nothing accepts, because the kernel completes handshakes
  // for the backlog.
  explicit Listener(int backlog = 16) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(fd_, backlog) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      ADD_FAILURE() << "cannot listen on 127.0.0.1";
    }
    port_ = ntohs(a.sin_port);
  }
  /// On ::1 instead.
  static Listener ipv6() {
    // Starts from the private constructor with fd -1, so that no IPv4 socket is opened first and
    // then lost when fd_ is overwritten.
    Listener listener(-1, 0);
    listener.fd_ = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    socklen_t len = sizeof a;
    if (bind(listener.fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
        listen(listener.fd_, 16) != 0 ||
        getsockname(listener.fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      ADD_FAILURE() << "cannot listen on ::1";
    }
    listener.port_ = ntohs(a.sin6_port);
    return listener;
  }
  // The source is left with -1, which its destructor skips, so the descriptor is closed once.
  // Declaring this move also removes the implicit copy, which would have closed it twice.
  Listener(Listener&& other) noexcept : fd_(std::exchange(other.fd_, -1)), port_(other.port_) {}
  ~Listener() {
    if (fd_ >= 0) close(fd_);
  }
  uint16_t port() const { return port_; }

 private:
  Listener(int fd, uint16_t port) : fd_(fd), port_(port) {}
  int fd_ = -1;
  uint16_t port_ = 0;
};

/// A port of 127.0.0.1 on which nothing listens (bound, then released).
uint16_t closed_port() {
  // The temporary Listener dies at the end of its statement, which closes the socket before the
  // number is returned.
  uint16_t port;
  { port = Listener().port(); }
  return port;
}

// The member order matters. The servers and data_dir are declared before `app`, so they exist when
// services() builds its argument, and `app` is destroyed before them.
class NetCommands : public ::testing::Test {
 protected:
  NetCommands() : app(services()) {
    // The real endpoints are replaced by the TLS service, so commands that build their own
    // addresses stay on loopback as well.
    app.endpoints.origin = https.origin();
    app.endpoints.default_subscription_url = https.origin() + "/s/" + kToken;
  }

  // Called from the initializer of `app`, this already assigns data_dir and captures `this`;
  // moving data_dir below `app` would make it write to a member not yet constructed.
  AppServices services() {
    AppServices s = make_platform_services();
    s.http = make_curl_transport({.ca_file = testing::test_ca().ca_file});
    // The process id and the test's name keep parallel runs and the tests of one run out of each
    // other's folder; remove_all clears what an earlier run may have left.
    data_dir = std::filesystem::path(::testing::TempDir()) /
               ("nimbrel-net-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(data_dir);
    std::filesystem::create_directories(data_dir);
    s.app_data_dir = [this]() -> Result<std::filesystem::path> { return data_dir; };
    return s;
  }

  // dispatch answers in two layers: no value for an unknown command, otherwise the command's own
  // result. Both are folded into one result here, so that a misspelt command shows as an error.
  CommandResult call(std::string_view command, json args = json::object()) {
    auto answer = dispatch(app, command, args);
    if (!answer) return Error{"no such command"};
    return *answer;
  }
  // A success is turned into text as well, so a test that expects an error fails with the
  // unexpected answer in its message.
  std::string error_of(std::string_view command, json args = json::object()) {
    auto r = call(command, std::move(args));
    return r.ok() ? "(success: " + r->dump() + ")" : r.error();
  }

  FakeService http{false};
  FakeService https{true};
  std::filesystem::path data_dir;
  App app;
};

TEST_F(NetCommands, FetchNodesFromTheDefaultSubscriptionOverHttps) {
  https.set(std::string("/s/") + kToken, Reply{200, kSubscription});
  // Null, empty and all-blank addresses each select the default subscription. With the call
  // without the key below, that makes the four requests counted at the end.
  for (const json& url : {json(nullptr), json(""), json(" \t ")}) {
    auto nodes = call("fetch_nodes_cmd", {{"url", url}});
    ASSERT_TRUE(nodes) << nodes.error();
    ASSERT_EQ(nodes->size(), 2u);
    EXPECT_EQ((*nodes)[0]["name"], "HK 1");
    EXPECT_EQ((*nodes)[1]["proto"], "ss");
  }
  auto nodes = call("fetch_nodes_cmd");  // absent key counts as null
  ASSERT_TRUE(nodes) << nodes.error();

  const auto requests = https.requests();
  ASSERT_EQ(requests.size(), 4u);  // no caching: one request per call
  for (const auto& r : requests) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.path, std::string("/s/") + kToken);
    EXPECT_EQ(r.header("User-Agent"), "clash-verge/v2");
  }
}

TEST_F(NetCommands, SubscriptionFailuresCarryTheClientText) {
  // The body is a valid node list, so only the status can cause the failure.
  http.set("/404", Reply{404, kSubscription});
  http.set("/to-file", Reply{302, "", {{"Location", "file:///etc/passwd"}}});
  http.set("/to-smb", Reply{301, "", {{"Location", "smb://127.0.0.1/share"}}});
  // The bad bytes sit in a YAML comment behind a valid list: a parser that skipped them would find
  // both nodes, so the UTF-8 check has to come before parsing.
  http.set("/bad-utf8", Reply{200, kSubscription + "# \xff\xfe\n"});
  http.set("/blank", Reply{200, " \r\n\t"});
  http.set("/garbage", Reply{200, "<html>nothing here</html>"});
  const std::string base = http.origin();
  // The protocol rule is tried both on the address given and on a redirect's target. A blank body
  // and one without nodes end in the same parse error.
  const struct {
    std::string url;
    std::string error;
  } cases[] = {
      {base + "/404", "http status: 404"},
      {base + "/to-file",
       "Unsupported protocol: Protocol \"file\" not supported or disabled in libcurl"},
      {base + "/to-smb",
       "Unsupported protocol: Protocol \"smb\" not supported or disabled in libcurl"},
      {"file:///etc/passwd",
       "Unsupported protocol: Protocol \"file\" not supported or disabled in libcurl"},
      {base + "/bad-utf8", "error decoding response body: invalid UTF-8"},
      {base + "/blank", "订阅解析失败"},
      {base + "/garbage", "订阅解析失败"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of("fetch_nodes_cmd", {{"url", c.url}}), c.error) << c.url;
  // Only an address that is blank throughout counts as missing; one with a leading blank goes out
  // as it stands and fails before /blank can be parsed.
  EXPECT_NE(error_of("fetch_nodes_cmd", {{"url", " " + base + "/blank"}}), "订阅解析失败")
      << "a leading blank is passed to the client, not trimmed";
  EXPECT_EQ(error_of("fetch_nodes_cmd", {{"url", 5}}),
            "invalid args `url` for command `fetch_nodes_cmd`: expected a string or null");
}

TEST_F(NetCommands, FollowsHttpRedirects) {
  http.set("/moved", Reply{302, "", {{"Location", https.origin() + "/sub"}}});
  https.set("/sub", Reply{200, kSubscription});
  auto nodes = call("fetch_nodes_cmd", {{"url", http.origin() + "/moved"}});
  ASSERT_TRUE(nodes) << nodes.error();
  EXPECT_EQ(nodes->size(), 2u);
}

TEST_F(NetCommands, BodyLimitIsTenMebibytes) {
  // The node list padded with comment lines to an exact size.
  auto padded = [](size_t size) {
    std::string body = kSubscription;
    while (body.size() < size) {
      // Each round adds exactly `line` bytes: a '#', line - 2 times 'x' and a line break. With 2
      // bytes left that is "#" and the break; with 1 left only the break fits, and line - 2 would
      // wrap around, hence the separate case. A size below that of kSubscription returns the list
      // unpadded.
      const size_t line = std::min<size_t>(1000, size - body.size());
      body += line == 1 ? std::string("\n") : "#" + std::string(line - 2, 'x') + "\n";
    }
    return body;
  };
  // The limit is inclusive: 10485760 bytes pass and one more is refused.
  http.set("/exact", Reply{200, padded(kMaxBodyBytes)});
  http.set("/over", Reply{200, padded(kMaxBodyBytes + 1)});
  auto nodes = call("fetch_nodes_cmd", {{"url", http.origin() + "/exact"}});
  ASSERT_TRUE(nodes) << nodes.error();
  EXPECT_EQ(nodes->size(), 2u);
  EXPECT_EQ(error_of("fetch_nodes_cmd", {{"url", http.origin() + "/over"}}),
            "response body is larger than 10485760 bytes");
}

TEST_F(NetCommands, ProxyVariablesChangeNothing) {
  // A request sent to this proxy would be refused at once, so success means that the variables
  // were ignored. libcurl reads such variables by itself unless told otherwise.
  const std::string dead = "http://127.0.0.1:" + std::to_string(closed_port());
  const char* names[] = {"HTTP_PROXY",  "HTTPS_PROXY", "http_proxy",
                         "https_proxy", "ALL_PROXY",   "all_proxy"};
  for (const char* name : names) setenv(name, dead.c_str(), 1);
  http.set("/sub", Reply{200, kSubscription});
  https.set("/sub", Reply{200, kSubscription});
  auto over_http = call("fetch_nodes_cmd", {{"url", http.origin() + "/sub"}});
  auto over_https = call("fetch_nodes_cmd", {{"url", https.origin() + "/sub"}});
  // Cleared before the checks, so that the dead proxy does not stay in the environment of the
  // tests that follow in this process.
  for (const char* name : names) unsetenv(name);
  EXPECT_TRUE(over_http) << over_http.error();
  EXPECT_TRUE(over_https) << over_https.error();
}

TEST_F(NetCommands, CertificatesAreVerified) {
  https.set("/sub", Reply{200, kSubscription});
  // The same request with the system store: the test CA is unknown there.
  app.services.http = make_curl_transport();
  const std::string error = error_of("fetch_nodes_cmd", {{"url", https.origin() + "/sub"}});
  EXPECT_TRUE(error.starts_with("SSL peer certificate or SSH remote key was not OK")) << error;
  // The handshake fails before any HTTP is sent, so the service has recorded nothing.
  EXPECT_TRUE(https.requests().empty());
}

TEST_F(NetCommands, UserInfoReadsTheHeaderOnly) {
  // The body is 100 bytes over the limit that fails a node fetch, yet user_info succeeds, so the
  // body's size does not count here. The header also checks the lenient parsing: blanks around
  // '=', a leading '+' and a closing ';'.
  https.set(std::string("/s/") + kToken,
            Reply{200,
                  std::string(kMaxBodyBytes + 100, 'x'),
                  {{"Subscription-Userinfo", "upload=1; download = 2; total=+3; expire=4;"}}});
  auto info = call("user_info", {{"url", nullptr}});
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->dump(), R"({"upload":1,"download":2,"total":3,"expire":4})");
  EXPECT_EQ(https.requests().at(0).header("User-Agent"), "clash-verge/v2");

  http.set("/none", Reply{200, kSubscription});
  // The value is valid UTF-8 but not plain ASCII, and that alone is refused, although upload=1
  // could be read.
  http.set("/utf8", Reply{200, "", {{"subscription-userinfo", "upload=1; name=\xc3\xa9"}}});
  // The header is usable here, but an error status wins over it.
  http.set("/gone", Reply{410, "", {{"subscription-userinfo", "upload=1"}}});
  EXPECT_EQ(error_of("user_info", {{"url", http.origin() + "/none"}}), "订阅无用户信息");
  EXPECT_EQ(error_of("user_info", {{"url", http.origin() + "/utf8"}}),
            "failed to convert header to a str");
  EXPECT_EQ(error_of("user_info", {{"url", http.origin() + "/gone"}}), "http status: 410");
}

TEST_F(NetCommands, LoginSendsCompactJsonAndTheTokenVerbatim) {
  https.set("/api/v1/passport/auth/login",
            Reply{200, R"({"status":"success","data":{"auth_data":"Bearer x.y.z"}})"});
  // The second answer's status is not "success", and the login still goes through: only the
  // subscribe_url is taken from this one.
  https.set("/api/v1/user/getSubscribe",
            Reply{200, R"({"status":"whatever","data":{"subscribe_url":"https://s.test/s/1"}})"});
  // A quote, a backslash, an apostrophe and a character outside ASCII. In the body expected below
  // only the first two are escaped; the last travels as raw UTF-8.
  const std::string password = "pa\"ss\\wo'rd \u5bc6";
  auto record = call("nb_login", {{"email", "a@b.test"}, {"password", password}});
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(record->dump(), R"({"email":"a@b.test","subscribe_url":"https://s.test/s/1"})");

  const auto requests = https.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_FALSE(requests[0].has_header("User-Agent"));
  EXPECT_EQ(requests[0].body, "{\"email\":\"a@b.test\",\"password\":\"pa\\\"ss\\\\wo'rd \u5bc6\"}");
  EXPECT_EQ(json::parse(requests[0].body)["password"], password);
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].path, "/api/v1/user/getSubscribe");
  // The header is the auth_data unchanged. "Bearer " comes from the service and is not added by
  // the client, as the bare "t" in AccountFailures shows.
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer x.y.z");
  EXPECT_FALSE(requests[1].has_header("User-Agent"));
}

TEST_F(NetCommands, AccountFailures) {
  const std::string login = "/api/v1/passport/auth/login";
  // The HTTP status is judged first: 401 hides the service's message, and 600 fails despite a
  // success body. With 200 the service's message is shown if it is a string; the number 7 gives
  // the general text instead. A body that is not JSON or not UTF-8 reports its own error.
  const struct {
    Reply reply;
    std::string error;
  } cases[] = {
      {Reply{401, R"({"status":"fail","message":"密码错误"})"}, "http status: 401"},
      {Reply{600, R"({"status":"success","data":{"auth_data":"t"}})"}, "http status: 600"},
      {Reply{200, R"({"status":"fail","message":"密码错误"})"}, "密码错误"},
      {Reply{200, R"({"status":"fail","message":7})"}, "操作失败"},
      {Reply{200, "<html>"},
       "syntax error while parsing value - invalid literal; last read: '<' at line 1 column 1"},
      {Reply{200, "{\"status\":\"fail\",\"message\":\"\xff\"}"},
       "error decoding response body: invalid UTF-8"},
  };
  for (const auto& c : cases) {
    https.set(login, c.reply);
    EXPECT_EQ(error_of("nb_login", {{"email", "e"}, {"password", "p"}}), c.error);
  }
  // Registering goes on to getSubscribe just as a login does; a null subscribe_url there fails the
  // command although the account step succeeded.
  https.set("/api/v1/passport/auth/register",
            Reply{200, R"({"status":"success","data":{"auth_data":"t"}})"});
  https.set("/api/v1/user/getSubscribe", Reply{200, R"({"data":{"subscribe_url":null}})"});
  EXPECT_EQ(error_of("nb_register", {{"email", "e"}, {"password", "p"}}), "订阅链接获取失败");
  EXPECT_EQ(https.requests().back().header("Authorization"), "t");
}

TEST_F(NetCommands, APasswordIsNeverResentToAnotherServer) {
  // The service answers the login with a 307 to a server of someone else's.
  testing::FakeService collector(true);
  // The other server would accept the login, so a followed redirect would not produce the refusal
  // expected below.
  collector.set("/login", Reply{200, R"({"status":"success","data":{"auth_data":"t"}})"});
  // A 307 keeps the method and the body, so following it would repeat the password. Both ends
  // speak https, so it is the change of origin that is refused here, not a step down to http.
  https.set("/api/v1/passport/auth/login",
            Reply{307, "", {{"Location", collector.origin() + "/login"}}});
  EXPECT_EQ(error_of("nb_login", {{"email", "a@b.test"}, {"password", "secret"}}),
            "redirect of a request with credentials to another origin refused: " +
                collector.origin() + "/login");
  EXPECT_TRUE(collector.requests().empty()) << "the password went to the other server";
  // Just the login itself: after the refusal no getSubscribe follows.
  EXPECT_EQ(https.requests().size(), 1u);
}

TEST_F(NetCommands, SendCode) {
  const std::string path = "/api/v1/passport/comm/sendEmailVerify";
  https.set(path, Reply{200, R"({"status":"success","message":"ignored"})"});
  auto sent = call("nb_send_code", {{"email", "x@y.test"}});
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_TRUE(sent->is_null());
  EXPECT_EQ(https.requests().at(0).body, R"({"email":"x@y.test"})");
  // A failure without a message falls back to this command's own text, which differs from the one
  // a login uses.
  https.set(path, Reply{200, R"({"status":"fail"})"});
  EXPECT_EQ(error_of("nb_send_code", {{"email", "x@y.test"}}), "验证码发送失败");
}

TEST_F(NetCommands, CheckUpdate) {
  https.set("/version.json", Reply{200, R"({"version":"0.2.0","url":"https://dl.test/"})"});
  auto record = call("check_update");
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(record->dump(),
            R"({"has_update":true,"latest":"0.2.0","current":"0.1.0","url":"https://dl.test/"})");
  // The same version as the running one means no update, and a record without a url gets the
  // service's origin in its place.
  https.set("/version.json", Reply{200, R"({"version":"0.1.0"})"});
  record = call("check_update");
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(record->dump(), R"({"has_update":false,"latest":"0.1.0","current":"0.1.0","url":")" +
                                https.origin() + "\"}");
  https.set("/version.json", Reply{404, ""});
  EXPECT_EQ(error_of("check_update"), "http status: 404");
}

TEST_F(NetCommands, ServiceAnswersArriveEvenWhenSlow) {
  https.set("/version.json",
            Reply{200, R"({"version":"0.1.0"})", {}, std::chrono::milliseconds(1500)});
  EXPECT_TRUE(call("check_update"));
}

TEST(CurlTransport, CarriesAnyMethodHeadersAndRawStatus) {
  FakeService service(false);
  service.set("/configs", Reply{204, ""});
  service.set("/teapot", Reply{418, "short and stout", {{"X-Reason", "tea"}}});
  const HttpTransport http = make_curl_transport();
  // With no timeout given, the request carries no limit of its own and those of the transport
  // apply.
  auto get = [&](const std::string& path, std::vector<std::pair<std::string, std::string>> headers,
                 std::optional<std::chrono::milliseconds> timeout = std::nullopt) {
    HttpRequest request;
    request.url = service.origin() + path;
    request.headers = std::move(headers);
    request.timeout = timeout;
    return http(request);
  };

  HttpRequest put;
  put.method = "PUT";
  // The reply is registered under /configs without the query, and the 204 shows that the fake
  // service finds it all the same.
  put.url = service.origin() + "/configs?force=true";
  put.headers = {{"Authorization", "Bearer s3cret"}, {"Content-Type", "application/json"}};
  put.body = R"({"path":""})";
  auto answer = http(put);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->status, 204);
  const auto recorded = service.requests().at(0);
  EXPECT_EQ(recorded.method, "PUT");
  EXPECT_EQ(recorded.header("Authorization"), "Bearer s3cret");
  EXPECT_EQ(recorded.body, R"({"path":""})");

  // Error statuses come back as they are, headers included, the body unread.
  answer = get("/teapot", {});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->status, 418);
  // The service sent X-Reason: header names are looked up without regard to case.
  EXPECT_EQ(answer->header("x-reason"), "tea");
  EXPECT_EQ(answer->body, "");

  // A line break in a header would smuggle a second header: refused before sending.
  service.clear_requests();
  // A full line break, a lone line feed and a lone carriage return at the end are each refused.
  // The error names the header but not its value, so a token does not end up in a message.
  for (const char* value : {"t\r\nX-Injected: 1", "t\nX-Injected: 1", "t\r"}) {
    answer = get("/configs", {{"Authorization", value}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "invalid HTTP header: Authorization");
  }
  EXPECT_TRUE(service.requests().empty());

  // The optional time limit, for callers that want one.
  service.set("/slow", Reply{200, "late", {}, std::chrono::milliseconds(1500)});
  // The answer takes 1500 ms, well inside the transport's own limits, so the 100 ms of the request
  // must be what ends it.
  answer = get("/slow", {}, std::chrono::milliseconds(100));
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("Timeout was reached")) << answer.error();
}

// Only a request that names its proxy goes through it (a subscription retried through the
// client's own tunnel); every other goes straight to its address.
TEST(CurlTransport, OnlyARequestThatNamesAProxyGoesThroughIt) {
  FakeService proxy(false);
  // Names under .invalid never resolve, so the body can only have come by way of the proxy.
  const std::string target = "http://subscription.invalid/s/token";
  // A client sends a plain HTTP proxy the whole address in the request line, not just the path, so
  // the reply is registered under the full URL.
  proxy.set(target, Reply{200, "through the tunnel"});
  const HttpTransport http = make_curl_transport();
  HttpRequest request;
  request.url = target;
  request.proxy = "127.0.0.1:" + std::to_string(proxy.port());
  auto answer = http(request);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->body, "through the tunnel");
  ASSERT_EQ(proxy.requests().size(), 1u);

  // The same transport and request without the proxy: the earlier choice must not linger, and the
  // count of 1 below shows that it does not.
  request.proxy.reset();
  answer = http(request);
  EXPECT_FALSE(answer) << "a name that never resolves, tried straight";
  EXPECT_EQ(proxy.requests().size(), 1u);
}

// The product's limits scaled down so that each is met in about a second.
constexpr HttpLimits kShortLimits{.connect = std::chrono::milliseconds(1000),
                                  .total = std::chrono::milliseconds(2500),
                                  .low_speed_bytes = 1024,
                                  .low_speed_window = std::chrono::seconds(1)};

TEST(CurlTransport, StalledTrickledAndEndlessAnswersTimeOut) {
  using std::chrono::milliseconds;
  const HttpTransport http = make_curl_transport({.limits = kShortLimits});
  // The rates decide which limit is met. One byte per 200 ms is 5 bytes/s, below the 1024 allowed.
  // 8192 bytes per 50 ms is about 160 KiB/s, fast enough, but 8 MiB would need about 51 s against
  // a total of 2.5 s. The last case sends 48 KiB in 12 pieces, done in about 0.6 s, and must pass.
  const struct {
    const char* what;
    testing::Pace pace;
    const char* error;  // nullptr: the whole body arrives
  } cases[] = {
      {"accepts and never answers", {.before_head = testing::kForever}, "Operation too slow"},
      {"a byte every 200 ms",
       {.body_size = 100, .piece = 1, .gap = milliseconds(200)},
       "Operation too slow"},
      {"fast enough, but for longer than the whole limit",
       {.body_size = 8 << 20, .piece = 8192, .gap = milliseconds(50)},
       "Operation timed out after"},
      {"a slow link that keeps going",
       {.body_size = 48 << 10, .piece = 4096, .gap = milliseconds(50)},
       nullptr},
  };
  for (const auto& c : cases) {
    testing::PacedServer server(c.pace);
    HttpRequest request;
    request.url = server.url("/s/slow");
    auto response = http(request);
    if (!c.error) {
      ASSERT_TRUE(response) << c.what << ": " << response.error();
      EXPECT_EQ(response->body.size(), c.pace.body_size) << c.what;
      continue;
    }
    ASSERT_FALSE(response) << c.what;
    // Both limits fail with the same leading text; only the detail checked next tells a slow
    // transfer from one that ran too long.
    EXPECT_TRUE(response.error().starts_with("Timeout was reached"))
        << c.what << ": " << response.error();
    EXPECT_NE(response.error().find(c.error), std::string::npos)
        << c.what << ": " << response.error();
  }
}

TEST(CurlTransport, AnUnansweredConnectTimesOut) {
  testing::DarkPort dark;
  HttpRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(dark.port()) + "/";
  auto response = make_curl_transport({.limits = kShortLimits})(request);
  ASSERT_FALSE(response);
  EXPECT_TRUE(response.error().starts_with("Timeout was reached")) << response.error();
}

TEST(StatusBesideTheQueue, APollAnswersWhileTheDarkNodesProbeStillRuns) {
  testing::DarkPort dark;
  AppServices services = make_platform_services();
  // Atomic because the probe sets it while the answer's callback may be reading it on another
  // thread.
  std::atomic<bool> probe_done{false};
  // The capture copies the real probe before the assignment replaces it, so the wrapper calls the
  // original and not itself. It has to be in place before the services move into the App.
  services.tcp_probe = [real = services.tcp_probe, &probe_done](const std::string& address) {
    const uint64_t ms = real(address);
    probe_done = true;
    return ms;
  };
  App app(std::move(services));
  *app.state.current_node.lock() =
      testing::ss_test_node("dark", "127.0.0.1", dark.port(), "aes-128-gcm", "u");
  // Declared outside the block below, because the callback uses both and the queue may still run
  // it while it is being destroyed.
  std::promise<std::string> answer;
  // Starts as true, so the check below passes only if the callback really ran and found the probe
  // unfinished.
  bool probe_done_at_answer = true;
  {
    CommandQueue queue;
    measure_beside(app, queue);
    submit_page_request(app, queue, R"({"id":1,"cmd":"status"})", [&](std::string text) {
      // Noted before set_value: the waiting thread reads it only after the future is ready, so it
      // sees this write without a lock.
      probe_done_at_answer = probe_done;
      answer.set_value(std::move(text));
    });
    auto arrived = answer.get_future();
    // The 60 s only stop a hang. The proof that the answer did not wait is the flag, not the time
    // taken, so a loaded machine does not fail the test.
    ASSERT_EQ(arrived.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(
        arrived.get(),
        R"({"id":1,"ok":{"connected":false,"latency_ms":0,"up_speed":0.0,"down_speed":0.0,"total_mb":0.0,"node_name":"dark","no_answer":false,"switching":false}})");
    EXPECT_FALSE(probe_done_at_answer) << "the status answer waited out the 3 s probe";
  }
  EXPECT_TRUE(probe_done) << "the queue is gone only once the probe beside it has ended";
}

TEST_F(NetCommands, AStalledSubscriptionFailsWithATimeOut) {
  testing::PacedServer server({.before_head = testing::kForever});
  app.services.http = make_curl_transport({.limits = kShortLimits});
  for (const char* command : {"fetch_nodes_cmd", "user_info"}) {
    const std::string error = error_of(command, {{"url", server.url("/s/x")}});
    EXPECT_TRUE(error.starts_with("Timeout was reached")) << command << ": " << error;
  }
  // These two commands take no url and build their address from the origin, so the stalled server
  // has to stand in there.
  app.endpoints.origin = server.url("");
  for (const char* command : {"check_update", "nb_login"}) {
    const std::string error = error_of(command, {{"email", "e"}, {"password", "p"}});
    EXPECT_TRUE(error.starts_with("Timeout was reached")) << command << ": " << error;
  }
}

TEST_F(NetCommands, RedirectsNeverLeaveHttps) {
  // The http side would answer well, so a redirect followed by mistake would show up as a success
  // or as a recorded request.
  http.set("/login", Reply{200, R"({"status":"success","data":{"auth_data":"t"}})"});
  http.set("/sub", Reply{200, kSubscription});
  https.set("/sub", Reply{200, kSubscription});
  https.set("/api/v1/passport/auth/login",
            Reply{307, "", {{"Location", http.origin() + "/login"}}});
  // The scheme is in capitals to check that the comparison ignores case; the error quotes the
  // address as the service wrote it.
  https.set(
      "/upper",
      Reply{308, "", {{"Location", "HTTP://127.0.0.1:" + std::to_string(http.port()) + "/sub"}}});
  https.set("/relative", Reply{302, "", {{"Location", "/sub"}}});
  // Starting on http is allowed; it is the step from /down back to http that must be refused.
  http.set("/up", Reply{302, "", {{"Location", https.origin() + "/down"}}});
  https.set("/down", Reply{302, "", {{"Location", http.origin() + "/sub"}}});

  // A 307 would re-send the password in clear: refused before anything reaches the http side.
  EXPECT_EQ(error_of("nb_login", {{"email", "e"}, {"password", "secret"}}),
            "redirect from https to http refused: " + http.origin() + "/login");
  EXPECT_EQ(error_of("fetch_nodes_cmd", {{"url", https.origin() + "/upper"}}),
            "redirect from https to http refused: HTTP://127.0.0.1:" + std::to_string(http.port()) +
                "/sub");
  // Once a chain has reached https it stays there.
  EXPECT_EQ(error_of("fetch_nodes_cmd", {{"url", http.origin() + "/up"}}),
            "redirect from https to http refused: " + http.origin() + "/sub");
  // The one request is the caller's own to /up; none of the refused targets was contacted. The
  // size is tested first, so the index is valid.
  EXPECT_TRUE(http.requests().size() == 1 && http.requests()[0].path == "/up");
  // Within https, and from http to https, redirects are followed as before.
  auto nodes = call("fetch_nodes_cmd", {{"url", https.origin() + "/relative"}});
  EXPECT_TRUE(nodes) << nodes.error();
}

TEST(TcpProbe, LoopbackListenerGivesAWholeNumberOfMilliseconds) {
  Listener listener;
  App app(make_platform_services());
  // Nothing accepts on the listener, so the probe can time no more than the connection being set
  // up. The answer has two layers, hence `ms && *ms` below.
  auto ms = dispatch(app, "ping_node", {{"server", "127.0.0.1"}, {"port", listener.port()}});
  ASSERT_TRUE(ms && *ms) << (ms ? ms->error() : "");
  EXPECT_TRUE((*ms)->is_number_unsigned()) << (*ms)->dump();
  // Loopback answers in well under a millisecond; that is still a reachable node.
  EXPECT_GE((*ms)->get<uint64_t>(), 1u);
  EXPECT_LT((*ms)->get<uint64_t>(), 3000u);
}

TEST(TcpProbe, AnIpv6ServerAsTheParserGivesIt) {
  // The server is given as a bare "::1", while an address with a port needs brackets, as in
  // "[::1]:" in FailuresGiveZero.
  const Listener listener = Listener::ipv6();
  App app(make_platform_services());
  auto ms = dispatch(app, "ping_node", {{"server", "::1"}, {"port", listener.port()}});
  ASSERT_TRUE(ms && *ms) << (ms ? ms->error() : "");
  EXPECT_GE((*ms)->get<uint64_t>(), 1u);
}

TEST(TcpProbe, FailuresGiveZero) {
  // Every kind of failure gives the same 0: a refused port, a bad name, text that is no address
  // and a refused IPv6 port.
  const std::string refused = "127.0.0.1:" + std::to_string(closed_port());
  EXPECT_EQ(probe_tcp_latency_ms(refused), 0u);
  // A name with an empty label: the resolver refuses it itself, so no query leaves the machine.
  EXPECT_EQ(probe_tcp_latency_ms("no-such-host..invalid:443"), 0u);
  EXPECT_EQ(probe_tcp_latency_ms("not an address"), 0u);
  EXPECT_EQ(probe_tcp_latency_ms("[::1]:" + std::to_string(closed_port())), 0u);
}

TEST(TcpProbe, UnansweredConnectGivesZeroAfterTheLimit) {
  testing::DarkPort dark;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(probe_tcp_latency_ms("127.0.0.1:" + std::to_string(dark.port())), 0u);
  const auto waited = std::chrono::steady_clock::now() - start;
  // The limit is behaviour: the probe must have waited it out, and not much longer.
  EXPECT_GE(waited, std::chrono::milliseconds(2950));
  EXPECT_LT(waited, std::chrono::seconds(20));
}

}  // namespace
}  // namespace nimbrel
