// The WinHTTP transport against a small HTTP/1.1 server on 127.0.0.1 inside the test.

#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#include "net/winhttp_transport.h"

namespace nimbrel {
namespace {

// One request as handle() parsed it off the socket. It is stored before the handler runs, so a
// test can inspect it even when the reply is held back or cut short.
struct SeenRequest {
  std::string method;
  std::string target;
  // Ends before the blank line, so the last header has no trailing CRLF. Searches therefore anchor
  // on the CRLF in front of a header name.
  std::string head;  // request line and headers, as received
  std::string body;
};

// What a handler wants sent back. The tests fill it by position (status, headers, body,
// before_head, piece, gap), so reordering the fields would silently change what those initializers
// mean.
struct Reply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  /// Pacing: waited before the status line; the body in pieces of `piece` bytes (0: at once)
  /// with `gap` between them.
  std::chrono::milliseconds before_head{0};
  size_t piece = 0;
  std::chrono::milliseconds gap{0};
};

// Stands for "no answer at all" in a test. The wait does not last that long, because wait_on()
// gives up once the client hangs up or the server is being destroyed.
constexpr std::chrono::hours kForever{24};

/// One connection at a time, "Connection: close", bodies by Content-Length only.
class LoopbackServer {
 public:
  // The listener is bound and its port known before the constructor returns, so url() is usable at
  // once. The thread starts last because serve() reads the listener; connections made before its
  // first accept() wait in the backlog.
  explicit LoopbackServer(std::function<Reply(const SeenRequest&)> handler)
      : handler_(std::move(handler)) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // Zero-initialised, so the port is 0 and the system picks a free one. getsockname() below
    // reads back which one it was.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 8);
    int length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // The order matters: stopping_ is set and signalled first so that a paced reply stops waiting,
  // then the listener is closed so that serve() leaves its loop. Only after the join may Winsock
  // be released, since the thread uses sockets until then.
  ~LoopbackServer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    closesocket(listener_);  // ends accept()
    thread_.join();
    WSACleanup();
  }
  // The text before the port is 17 characters long, a length the refused-connection test relies on
  // to cut the port out again.
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Returns a copy made under the lock, because the server thread may append while the test is
  // reading.
  std::vector<SeenRequest> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  // Runs on the server thread. A second connection, such as the one following a redirect, is
  // accepted only after the first has been handled and closed.
  void serve() {
    while (true) {
      SOCKET client = accept(listener_, nullptr, nullptr);
      if (client == INVALID_SOCKET) return;
      handle(client);
      closesocket(client);
    }
  }

  // Serves a single request: read the head, complete the body, record the request, ask the
  // handler, then send the paced reply. Any socket failure or interrupted wait returns early, and
  // serve() closes the client socket in each case.
  void handle(SOCKET client) {
    std::string data;
    char buffer[65536];
    size_t head_end;
    // The blank line may be split between two recv() calls, so the search covers everything
    // received so far. A client that leaves before completing the head is not recorded.
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
      const int n = recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      data.append(buffer, n);
    }
    SeenRequest request;
    request.head = data.substr(0, head_end);
    request.method = request.head.substr(0, request.head.find(' '));
    // The target lies between the first two spaces. For "GET /s/abc?flag=1 HTTP/1.1" the method
    // has 3 characters, so the target starts at 4 and runs to the next space.
    const size_t target_start = request.method.size() + 1;
    request.target =
        request.head.substr(target_start, request.head.find(' ', target_start) - target_start);
    size_t content_length = 0;
    // Both spellings are 17 characters long including the leading CRLF and the colon, which is the
    // offset added below. strtoul() skips the space before the digits.
    for (const char* name : {"\r\nContent-Length:", "\r\ncontent-length:"}) {
      const size_t at = request.head.find(name);
      if (at != std::string::npos)
        content_length = std::strtoul(request.head.c_str() + at + 17, nullptr, 10);
    }
    // The recv() that completed the head may already have brought part of the body. The loop below
    // fetches only what is still lacking up to Content-Length.
    request.body = data.substr(head_end + 4);
    while (request.body.size() < content_length) {
      const int n = recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      request.body.append(buffer, n);
    }
    {
      // Recorded before the reply is sent, so once a client holds its response the matching entry
      // is already in seen(). The lock is released before the handler runs.
      std::lock_guard lock(mutex_);
      seen_.push_back(request);
    }
    const Reply reply = handler_(request);
    if (!wait_on(client, reply.before_head)) return;
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " X\r\n";
    for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
    head +=
        "Content-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n";
    if (!send_all(client, head)) return;
    // With piece 0 the step is the whole body, which goes out in one turn of the loop. The floor
    // of 1 keeps the step non-zero for an empty body.
    const size_t piece = reply.piece ? reply.piece : std::max<size_t>(reply.body.size(), 1);
    for (size_t at = 0; at < reply.body.size(); at += piece) {
      // No gap before the first piece. A body of 100 bytes with piece 1 and a gap of 200 ms thus
      // has 99 gaps and needs about 20 seconds.
      if (at > 0 && !wait_on(client, reply.gap)) return;
      if (!send_all(client, std::string_view(reply.body).substr(at, piece))) return;
    }
    // Ends the sending direction after the queued bytes, so the client sees a regular end of
    // stream after the body.
    shutdown(client, SD_SEND);
  }

  // send() may take fewer bytes than offered, hence the loop. Each call offers at most 1 MiB,
  // which keeps the length within an int.
  static bool send_all(SOCKET client, std::string_view out) {
    size_t sent = 0;
    while (sent < out.size()) {
      const int n = send(client, out.data() + sent,
                         static_cast<int>(std::min<size_t>(out.size() - sent, 1 << 20)), 0);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }

  /// Waits that long; false when the server is stopping or the client has hung up.
  bool wait_on(SOCKET client, std::chrono::milliseconds duration) {
    // A zero duration skips the loop and returns true without looking at the client. Longer waits
    // are cut into slices of 20 ms, so a 50 ms gap really lasts about 60 ms.
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end) {
      fd_set readable;
      FD_ZERO(&readable);
      FD_SET(client, &readable);
      timeval none{0, 0};
      char byte;
      // select() with a zero timeout only polls. A readable socket whose peek yields 0 or an error
      // means the peer has closed or reset; MSG_PEEK leaves real data in place.
      if (select(0, &readable, nullptr, nullptr, &none) > 0 &&
          recv(client, &byte, 1, MSG_PEEK) <= 0) {
        return false;
      }
      std::unique_lock lock(mutex_);
      // Waiting on the condition variable rather than sleeping lets the destructor interrupt at
      // once, while a client hanging up is noticed at the next slice. The predicate also covers a
      // stop signalled before the wait began.
      if (wake_.wait_for(lock, std::chrono::milliseconds(20), [this] { return stopping_; }))
        return false;
    }
    return true;
  }

  std::function<Reply(const SeenRequest&)> handler_;
  SOCKET listener_ = INVALID_SOCKET;
  uint16_t port_ = 0;
  std::thread thread_;
  // Guards stopping_ and seen_, which the test thread and the server thread share.
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::vector<SeenRequest> seen_;
};

HttpTransport transport() { return make_system_http_transport(); }

HttpRequest request_for(std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  return request;
}

TEST(WinHttpTransport, GetReturnsStatusHeadersInOrderAndBody) {
  LoopbackServer server([](const SeenRequest&) {
    return Reply{
        200, {{"subscription-userinfo", "upload=1; download=2"}, {"X-Second", "b"}}, "节点 body"};
  });
  auto response = transport()(request_for(server.url("/s/abc?flag=1")));
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "节点 body");
  // Sent in lower case and asked for in mixed case, so the lookup has to ignore case while the
  // stored name keeps its spelling.
  EXPECT_EQ(response->header("Subscription-Userinfo"), "upload=1; download=2");
  ASSERT_GE(response->headers.size(), 2u);
  // Positions are stored plus one, so that 0 can mean "not found" in the check below.
  size_t first = 0, second = 0;
  for (size_t i = 0; i < response->headers.size(); ++i) {
    if (response->headers[i].first == "subscription-userinfo") first = i + 1;
    if (response->headers[i].first == "X-Second") second = i + 1;
  }
  EXPECT_TRUE(first && second && first < second) << "header names kept as sent, in order";
  ASSERT_EQ(server.seen().size(), 1u);
  EXPECT_EQ(server.seen()[0].method, "GET");
  EXPECT_EQ(server.seen()[0].target, "/s/abc?flag=1");
}

TEST(WinHttpTransport, SendsHeadersAndBodyAsGiven) {
  LoopbackServer server([](const SeenRequest&) { return Reply{200, {}, "{}"}; });
  HttpRequest post = request_for(server.url("/api/v1/passport/auth/login"));
  post.method = "POST";
  post.headers = {{"Content-Type", "application/json"}, {"User-Agent", "clash-verge/v2"}};
  post.body = R"({"email":"a@b.c","password":"密码"})";
  auto response = transport()(post);
  ASSERT_TRUE(response.ok()) << response.error();
  ASSERT_EQ(server.seen().size(), 1u);
  const SeenRequest seen = server.seen()[0];
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.body, R"({"email":"a@b.c","password":"密码"})");
  EXPECT_NE(seen.head.find("\r\nContent-Type: application/json"), std::string::npos) << seen.head;
  EXPECT_NE(seen.head.find("\r\nUser-Agent: clash-verge/v2"), std::string::npos) << seen.head;
}

// Wine sends the empty header in the replacing mode too, so here this guards the plain adding
// mode against regressions rather than showing the difference Windows makes.
TEST(WinHttpTransport, AHeaderWithAnEmptyValueIsStillSent) {
  LoopbackServer server([](const SeenRequest&) { return Reply{200, {}, "{}"}; });
  HttpRequest get = request_for(server.url("/api/v1/user/info"));
  get.headers = {{"Authorization", ""}, {"Accept", "application/json"}, {"X-Third", "3"}};
  auto response = transport()(get);
  ASSERT_TRUE(response.ok()) << response.error();
  ASSERT_EQ(server.seen().size(), 1u);
  const std::string& head = server.seen()[0].head;
  EXPECT_NE(head.find("\r\nAuthorization:"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nAccept: application/json"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nX-Third: 3"), std::string::npos) << head;
}

TEST(WinHttpTransport, ErrorStatusIsReturnedWithoutBody) {
  // Each status gets its own server. The transport reports an error status as an ordinary response
  // with the page dropped; turning it into an error is left to error_for_status().
  for (int status : {404, 500, 599}) {
    LoopbackServer server([status](const SeenRequest&) {
      return Reply{status, {}, "secret page"};
    });
    auto response = transport()(request_for(server.url("/")));
    ASSERT_TRUE(response.ok()) << response.error();
    EXPECT_EQ(response->status, status);
    EXPECT_EQ(response->body, "");
    EXPECT_EQ(error_for_status(*response).error(), "http status: " + std::to_string(status));
  }
}

// The handler answers by target, so the redirect and the final page come from the same server over
// two connections. The header and body checks make sure the result is not the 302 itself.
TEST(WinHttpTransport, FollowsRedirectsToTheFinalResponse) {
  LoopbackServer server([](const SeenRequest& request) {
    if (request.target == "/old") return Reply{302, {{"Location", "/new"}}, ""};
    return Reply{200, {{"X-Final", "yes"}}, "moved here"};
  });
  auto response = transport()(request_for(server.url("/old")));
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "moved here");
  EXPECT_EQ(response->header("X-Final"), "yes");
}

TEST(WinHttpTransport, RefusesOtherSchemesAlsoAsRedirectTargets) {
  for (const char* url : {"ftp://127.0.0.1/x", "file:///C:/windows/win.ini"}) {
    auto response = transport()(request_for(url));
    EXPECT_FALSE(response.ok()) << url;
  }
  LoopbackServer server([](const SeenRequest&) {
    return Reply{302, {{"Location", "ftp://127.0.0.1/x"}}, ""};
  });
  // Windows' WinHTTP stops at such a redirect and the client refuses it by its Location; wine's
  // re-requests the same server until the redirect limit and fails with 12156. Either way it is
  // an error, never the redirect's or another server's answer.
  auto response = transport()(request_for(server.url("/")));
  EXPECT_FALSE(response.ok());
}

TEST(WinHttpTransport, BodyOfExactlyTheLimitIsReadAndOneByteMoreFails) {
  // Checks both sides of the boundary: 10485760 bytes must arrive whole, and 10485761 must give an
  // error rather than a truncated body.
  for (size_t size : {kMaxBodyBytes, kMaxBodyBytes + 1}) {
    LoopbackServer server([size](const SeenRequest&) {
      return Reply{200, {}, std::string(size, 'x')};
    });
    auto response = transport()(request_for(server.url("/big")));
    if (size == kMaxBodyBytes) {
      ASSERT_TRUE(response.ok()) << response.error();
      EXPECT_EQ(response->body.size(), kMaxBodyBytes);
    } else {
      ASSERT_FALSE(response.ok());
      EXPECT_EQ(response.error(), "response body is larger than 10485760 bytes");
    }
  }
}

TEST(WinHttpTransport, HeaderWithLineBreakIsRefusedBeforeSending) {
  LoopbackServer server([](const SeenRequest&) { return Reply{}; });
  HttpRequest evil = request_for(server.url("/"));
  // Sent as it stands, the value would put a second header line on the wire. The error names the
  // header but does not repeat its value.
  evil.headers = {{"X-Evil", "a\r\nInjected: 1"}};
  auto response = transport()(evil);
  ASSERT_FALSE(response.ok());
  EXPECT_EQ(response.error(), "invalid HTTP header: X-Evil");
  EXPECT_TRUE(server.seen().empty());
}

TEST(WinHttpTransport, ProxyVariablesAreIgnored) {
  LoopbackServer server([](const SeenRequest&) { return Reply{200, {}, "direct"}; });
  // A proxy that would refuse every connection.
  SetEnvironmentVariableW(L"HTTP_PROXY", L"http://127.0.0.1:1");
  SetEnvironmentVariableW(L"http_proxy", L"http://127.0.0.1:1");
  auto response = transport()(request_for(server.url("/")));
  // Removed before the first assertion, because a failing ASSERT_TRUE leaves the test and the
  // variables would stay set for the tests after it.
  SetEnvironmentVariableW(L"HTTP_PROXY", nullptr);
  SetEnvironmentVariableW(L"http_proxy", nullptr);
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(response->body, "direct");
}

TEST(WinHttpTransport, RefusedConnectionIsAnErrorWithTheCode) {
  // Bind a port, then close it so that nothing listens there.
  uint16_t port;
  {
    LoopbackServer server([](const SeenRequest&) { return Reply{}; });
    port = static_cast<uint16_t>(std::stoi(server.url("").substr(17)));
  }
  auto response = transport()(request_for("http://127.0.0.1:" + std::to_string(port) + "/"));
  ASSERT_FALSE(response.ok());
  // ERROR_WINHTTP_CANNOT_CONNECT, with a message rather than the formatter's placeholder
  EXPECT_NE(response.error().find(" (os error 12029)"), std::string::npos) << response.error();
  EXPECT_EQ(response.error().find("FormatMessageW"), std::string::npos) << response.error();
}

TEST(WinHttpTransport, DiscardedBodyIsNotRead) {
  LoopbackServer server([](const SeenRequest&) { return Reply{200, {{"X-A", "1"}}, "unread"}; });
  HttpRequest check = request_for(server.url("/generate_204"));
  // The server does send a body, so the empty one below comes from the flag; status and headers
  // must still be delivered.
  check.discard_body = true;
  auto response = transport()(check);
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "");
  EXPECT_EQ(response->header("X-A"), "1");
}

// The product's limits scaled down so that each is met in about a second.
constexpr HttpLimits kShortLimits{.connect = std::chrono::milliseconds(1000),
                                  .total = std::chrono::milliseconds(2500),
                                  .low_speed_bytes = 1024,
                                  .low_speed_window = std::chrono::seconds(1)};

// Each limit gets an answer that breaks it, and the last case shows a slow but steady transfer
// passing. One byte per 200 ms is about 5 bytes a second against 1024. 8 MiB in pieces of 8 KiB
// takes 1023 gaps, far beyond 2.5 seconds. 48 KiB in pieces of 4 KiB takes 11 gaps, well under a
// second.
TEST(WinHttpTransport, StalledTrickledAndEndlessAnswersTimeOut) {
  using std::chrono::milliseconds;
  const HttpTransport http = make_winhttp_transport(kShortLimits);
  const struct {
    const char* what;
    Reply reply;
    bool arrives;
  } cases[] = {
      {"accepts and never answers", {200, {}, "late", kForever}, false},
      {"a byte every 200 ms",
       {200, {}, std::string(100, 'x'), milliseconds(0), 1, milliseconds(200)},
       false},
      {"fast enough, but for longer than the whole limit",
       {200, {}, std::string(8 << 20, 'x'), milliseconds(0), 8192, milliseconds(50)},
       false},
      {"a slow link that keeps going",
       {200, {}, std::string(48 << 10, 'x'), milliseconds(0), 4096, milliseconds(50)},
       true},
  };
  for (const auto& c : cases) {
    // Capturing the case by reference works because the server, and with it the handler, is gone
    // before the loop moves on. Its destructor also ends a reply that is still waiting.
    LoopbackServer server([&c](const SeenRequest&) { return c.reply; });
    auto response = http(request_for(server.url("/s/slow")));
    if (c.arrives) {
      ASSERT_TRUE(response.ok()) << c.what << ": " << response.error();
      EXPECT_EQ(response->body, c.reply.body) << c.what;
      continue;
    }
    ASSERT_FALSE(response.ok()) << c.what;
    // All three failures must read the same, so this check does not tell which of the limits ended
    // the request.
    EXPECT_EQ(response.error(), "The operation timed out (os error 12002)") << c.what;
  }
}

}  // namespace
}  // namespace nimbrel
