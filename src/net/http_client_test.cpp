/*
 * Checks the rules that sit around a transport: which statuses are errors, which requests are
 * refused before sending, which redirects may stand, and how headers and body text are read. Most
 * tests call these helpers directly with hand-built requests and responses. Only the send_checked
 * test needs a transport, and it gets a scripted fake. The tables use a null error for success, so
 * each row first checks the outcome and then, for a failure, the exact text.
 */
#include "net/http_client.h"

#include <gtest/gtest.h>

#include "support/fake_http.h"

namespace nimbrel {
namespace {

using testing::FakeHttp;

TEST(HttpClient, ErrorForStatusCoversEverythingButSuccessAndRedirects) {
  const struct {
    int status;
    const char* error;  // nullptr: success
  } cases[] = {
      {200, nullptr},
      {204, nullptr},
      {302, nullptr},
      {399, nullptr},
      {400, "http status: 400"},
      {401, "http status: 401"},
      {404, "http status: 404"},
      {599, "http status: 599"},
      {600, "http status: 600"},
      {999, "http status: 999"},
      {101, "http status: 101"},
      {0, "http status: 0"},
  };
  for (const auto& c : cases) {
    // The Location is there for the sake of 302 and 399, which would fail without one. It must not
    // rescue the other statuses: 400 with a Location is still an error.
    const Status s = error_for_status(HttpResponse{c.status, {{"Location", "/next"}}, ""});
    EXPECT_EQ(s.ok(), c.error == nullptr) << c.status;
    // The same rule decides which bodies the transports leave unread.
    EXPECT_EQ(is_error_status(c.status), c.error != nullptr) << c.status;
    if (c.error) {
      EXPECT_EQ(s.error(), c.error);
    }
  }
}

TEST(HttpClient, ARedirectThatNamesNoPlaceIsAnError) {
  for (const int status : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(status);
    const Status s = error_for_status(HttpResponse{status, {}, ""});
    // Stops the test here on an unexpected success, since the next line reads the error of a
    // failed status.
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "http status: " + std::to_string(status));
    // The lower-case name shows that the Location is found whatever its case.
    EXPECT_TRUE(error_for_status(HttpResponse{status, {{"location", "https://a.test/"}}, ""}).ok());
  }
}

TEST(HttpClient, RequestCheckRefusesWhatCouldAddLinesToTheRequest) {
  using Headers = std::vector<std::pair<std::string, std::string>>;
  const struct {
    const char* what;
    // A std::string, not a char pointer, so that the NUL row keeps its fourth byte. Built without
    // the explicit length it would be plain "GET" and pass. In the last row both method and header
    // are bad, and the method's error wins.
    std::string method;
    Headers headers;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"plain", "GET", {{"Authorization", "Bearer x"}, {"X-Empty", ""}}, nullptr},
      {"any method", "PROPFIND", {}, nullptr},
      {"empty method", "", {}, "invalid HTTP method"},
      {"method with a line", "GET\r\nX-Evil: 1", {}, "invalid HTTP method"},
      {"method with a NUL", std::string("GET\0", 4), {}, "invalid HTTP method"},
      {"empty name", "GET", {{"", "v"}}, "invalid HTTP header: "},
      {"name with a colon", "GET", {{"X-A: b", "v"}}, "invalid HTTP header: X-A: b"},
      {"value with LF", "GET", {{"X-Ok", "1"}, {"X-Evil", "a\nB"}}, "invalid HTTP header: X-Evil"},
      {"value with CR", "GET", {{"X-Evil", "a\rb"}}, "invalid HTTP header: X-Evil"},
      {"value with NUL", "GET", {{"X-Evil", std::string("a\0", 2)}}, "invalid HTTP header: X-Evil"},
      {"name with LF", "GET", {{"X-Evil\n", "v"}}, "invalid HTTP header: X-Evil\n"},
      {"method checked first", "", {{"", ""}}, "invalid HTTP method"},
  };
  for (const auto& c : cases) {
    HttpRequest request;
    request.method = c.method;
    request.headers = c.headers;
    const Status s = check_request(request);
    EXPECT_EQ(s.ok(), c.error == nullptr) << c.what;
    // A row wrongly accepted has already been reported above; it has no error to read, so the loop
    // goes on to the next row.
    if (c.error && !s.ok()) {
      EXPECT_EQ(s.error(), c.error) << c.what;
    }
  }
}

TEST(HttpClient, HeaderLookupIgnoresCaseAndTakesTheFirst) {
  // X-A and x-a are the same name to the lookup, so "1" wins by coming first. X-A2 finds nothing
  // because the whole name must match, not just its start.
  HttpResponse r{200, {{"Content-Type", "text/plain"}, {"X-A", "1"}, {"x-a", "2"}}, ""};
  EXPECT_EQ(r.header("content-type"), "text/plain");
  EXPECT_EQ(r.header("X-a"), "1");
  EXPECT_EQ(r.header("x-b"), std::nullopt);
  EXPECT_EQ(r.header("X-A2"), std::nullopt);
}

TEST(HttpClient, SendCheckedStopsAtAFailingStatusOrTransportError) {
  // The answers are queued in the order the three calls below use them: an error status becomes an
  // error, a transport failure keeps its own text, and a good answer comes back with its body.
  FakeHttp fake;
  fake.answer(503, "");
  fake.fail("Couldn't connect to server");
  fake.answer(200, "fine");
  const auto http = fake.transport();
  EXPECT_EQ(send_checked(http, {}).error(), "http status: 503");
  EXPECT_EQ(send_checked(http, {}).error(), "Couldn't connect to server");
  EXPECT_EQ(send_checked(http, {})->body, "fine");
}

TEST(HttpClient, RedirectLeavesHttpsOnlyForAnAbsoluteHttpAddress) {
  const struct {
    const char* from;
    const char* location;
    bool leaves;
  } cases[] = {
      {"https://a.test/x", "http://a.test/y", true},
      {"HTTPS://a.test/x", "HTTP://a.test/y", true},
      {"https://a.test/x", " http:/y", true},
      {"https://a.test/x", "https://b.test/y", false},
      {"https://a.test/x", "/y", false},
      {"https://a.test/x", "//b.test/y", false},
      {"https://a.test/x", "y?next=http://c.test", false},
      {"https://a.test/x", "ftp://a.test/y", false},  // refused elsewhere, as any other scheme
      {"http://a.test/x", "http://b.test/y", false},
      {"http://a.test/x", "https://b.test/y", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(redirect_leaves_https(c.from, c.location), c.leaves)
        << c.from << " -> " << c.location;
  }
}

// WinHTTP stops at a redirect to another scheme and, by its policy, at one from https to http;
// the transport then decides on the response it stopped at.
TEST(HttpClient, AnUnfollowedRedirectIsRefusedByItsSchemeOrForLeavingHttps) {
  const struct {
    int status;
    const char* from;
    const char* location;  // nullptr: no Location header
    const char* error;     // nullptr: the response stands
  } cases[] = {
      {301, "https://a.test/x", "http://b.test/y",
       "redirect from https to http refused: http://b.test/y"},
      {307, "https://a.test/x", "HTTP://a.test/y",
       "redirect from https to http refused: HTTP://a.test/y"},
      {308, "https://a.test/x", "/y", nullptr},
      {302, "https://a.test/x", "//b.test/y", nullptr},
      {302, "https://a.test/x", "https://b.test/y", nullptr},
      {302, "http://a.test/x", "http://b.test/y", nullptr},
      {302, "http://a.test/x", "ftp://b.test/y",
       "unsupported URL scheme in redirect: ftp://b.test/y"},
      {303, "https://a.test/x", "file:///etc/passwd",
       "unsupported URL scheme in redirect: file:///etc/passwd"},
      {302, "https://a.test/x", "y?next=http://c.test", nullptr},
      {302, "https://a.test/x", nullptr, nullptr},
      {200, "https://a.test/x", "http://b.test/y", nullptr},  // not a redirect
      {400, "https://a.test/x", "ftp://b.test/y", nullptr},
  };
  for (const auto& c : cases) {
    HttpResponse response{c.status, {}, ""};
    // A null location leaves the header out altogether. That 302 stands here, though
    // error_for_status fails it; the two checks answer different questions.
    if (c.location) response.headers.emplace_back("Location", c.location);
    const Status s = check_unfollowed_redirect(response, c.from);
    // The null case needs its own text, because a std::string cannot be appended from a null
    // pointer.
    const std::string what =
        std::to_string(c.status) + " " + c.from + " -> " + (c.location ? c.location : "(none)");
    EXPECT_EQ(s.ok(), c.error == nullptr) << what;
    if (c.error && !s.ok()) {
      EXPECT_EQ(s.error(), c.error) << what;
    }
  }
}

TEST(HttpClient, BodyTextRequiresWellFormedUtf8) {
  EXPECT_EQ(*body_text(HttpResponse{200, {}, "héllo"}), "héllo");
  EXPECT_EQ(*body_text(HttpResponse{200, {}, ""}), "");
  // The byte 0xFF occurs nowhere in UTF-8, so one such byte after valid text fails the whole body.
  EXPECT_EQ(body_text(HttpResponse{200, {}, "a\xff"}).error(),
            "error decoding response body: invalid UTF-8");
  // The two bytes carry the bits of 0x2F, which fits in one byte; UTF-8 allows only the shortest
  // form.
  EXPECT_FALSE(body_text(HttpResponse{200, {}, "\xc0\xaf"}));  // overlong "/"
}

}  // namespace
}  // namespace nimbrel
