#include "service/account.h"

#include <gtest/gtest.h>

#include "support/fake_http.h"

namespace nimbrel {
namespace {

using testing::FakeHttp;

using nlohmann::json;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Only used to build and compare URLs; requests go to the fake transport, so nothing has to listen
// on this port.
constexpr char kOrigin[] = "http://127.0.0.1:1";

TEST(ServiceJson, SyntaxErrorsEndWithLineAndColumn) {
  const struct {
    const char* text;
    const char* ending;
  } cases[] = {
      {"not json", " at line 1 column 2"},
      {"", " at line 1 column 1"},
      {"{\"a\": 1,\n  \"b\": }", " at line 2 column 8"},
      {"{} x", " at line 1 column 4"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_json_text(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_TRUE(parsed.error().ends_with(c.ending)) << parsed.error();
    // The library's bracketed tag must not reach the user, whichever way the position was found.
    EXPECT_EQ(parsed.error().find("json.exception"), std::string::npos) << parsed.error();
  }
  EXPECT_EQ(
      parse_json_text("not json").error(),
      "syntax error while parsing value - invalid literal; last read: 'no' at line 1 column 2");
}

// These texts are well-formed JSON, so they fail through the other exception branch, where the
// position comes from a second reading. In the two-line text, -1e999 ends at the 15th character
// after the line break.
TEST(ServiceJson, NumbersBeyondTheReadersRangeFailWithAPositionToo) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"1e400", "number overflow parsing '1e400' at line 1 column 5"},
      {"{\"version\":\"0.2.0\",\n \"size\": -1e999}",
       "number overflow parsing '-1e999' at line 2 column 15"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_json_text(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error(), c.error);
  }
  // Large but representable numbers must still parse, so the failure above comes from the range
  // and not from the exponent notation.
  EXPECT_EQ(parse_json_text("[1e300, -2.5]")->dump(), "[1e+300,-2.5]");
}

// Status is compared with its case, so "Success" fails and its message is used. An empty message
// stays an empty error, while a number or an object in its place gives the fixed text. An array or
// a bare string has no members and ends there too.
TEST(AccountAnswers, SendCode) {
  const struct {
    const char* answer;
    const char* error;  // nullptr: success
  } cases[] = {
      {R"({"status":"success","message":"ignored","data":null})", nullptr},
      {R"({"status":"Success","message":"bad case"})", "bad case"},
      {R"({"message":""})", ""},
      {R"({"status":"fail","message":42})", "验证码发送失败"},
      {R"({"status":"fail","message":{"text":"x"}})", "验证码发送失败"},
      {R"(["success"])", "验证码发送失败"},
      {R"("success")", "验证码发送失败"},
  };
  for (const auto& c : cases) {
    const Status s = interpret_send_code_answer(json::parse(c.answer));
    EXPECT_EQ(s.ok(), c.error == nullptr) << c.answer;
    if (c.error) {
      EXPECT_EQ(s.error(), c.error) << c.answer;
    }
  }
}

// A token counts only under the exact status "success". If it is missing or not a string there,
// the answer is treated like a refusal: its message if it has one, else the fixed text. An empty
// token is accepted as it is.
TEST(AccountAnswers, Token) {
  const struct {
    const char* answer;
    bool ok;
    const char* text;  // the token or the error
  } cases[] = {
      {R"({"status":"success","data":{"auth_data":"Bearer abc"}})", true, "Bearer abc"},
      {R"({"status":"success","data":{"auth_data":""}})", true, ""},
      {R"({"status":"success","data":{"auth_data":5},"message":"no token"})", false, "no token"},
      {R"({"status":"success","data":"x"})", false, "操作失败"},
      {R"({"status":"SUCCESS","data":{"auth_data":"t"},"message":"case"})", false, "case"},
      {R"({"data":{"auth_data":"t"}})", false, "操作失败"},
      {R"({"status":"fail","message":""})", false, ""},
      {R"({"status":"fail","message":null})", false, "操作失败"},
      {R"(null)", false, "操作失败"},
  };
  for (const auto& c : cases) {
    auto token = interpret_token_answer(json::parse(c.answer));
    ASSERT_EQ(token.ok(), c.ok) << c.answer;
    // On failure the same column holds the error text, so one comparison serves both outcomes.
    EXPECT_EQ(token.ok() ? *token : token.error(), c.text) << c.answer;
  }
}

// Status plays no part here: a "fail" answer with a link succeeds. A message is not used either,
// so the third case gives the fixed text and not "m".
TEST(AccountAnswers, SubscribeLink) {
  const struct {
    const char* answer;
    bool ok;
    const char* text;
  } cases[] = {
      {R"({"data":{"subscribe_url":"https://s.test/s/1"}})", true, "https://s.test/s/1"},
      {R"({"status":"fail","data":{"subscribe_url":""}})", true, ""},
      {R"({"data":{"subscribe_url":null},"message":"m"})", false, "订阅链接获取失败"},
      {R"({"subscribe_url":"top-level"})", false, "订阅链接获取失败"},
      {R"([])", false, "订阅链接获取失败"},
  };
  for (const auto& c : cases) {
    auto link = interpret_subscribe_link_answer(json::parse(c.answer));
    ASSERT_EQ(link.ok(), c.ok) << c.answer;
    EXPECT_EQ(link.ok() ? *link : link.error(), c.text) << c.answer;
  }
}

TEST(AccountClient, LoginSendsBothRequestsAndBuildsTheRecord) {
  FakeHttp fake;
  // The fake hands answers out in this order, so the token answer has to come before the link
  // answer.
  fake.answer(200, R"({"status":"success","data":{"auth_data":"tok \"1\""}})");
  fake.answer(200, R"({"data":{"subscribe_url":"https://s.test/s/\u00e9"}})");
  // A quote, a backslash, a line break and a non-ASCII letter each need care in JSON. The body is
  // compared byte for byte and also parsed back, which shows that the service would read the same
  // password.
  const std::string password = "p\"a\\ss\n\u00e9";
  auto record = login(fake.transport(), kOrigin, " A@B.test ", password);
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(to_json(*record).dump(),
            "{\"email\":\" A@B.test \",\"subscribe_url\":\"https://s.test/s/\u00e9\"}");

  ASSERT_EQ(fake.requests.size(), 2u);
  const HttpRequest& post = fake.requests[0];
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.url, "http://127.0.0.1:1/api/v1/passport/auth/login");
  EXPECT_EQ(post.headers, (Headers{{"Content-Type", "application/json"}}));
  EXPECT_EQ(post.body, "{\"email\":\" A@B.test \",\"password\":\"p\\\"a\\\\ss\\n\u00e9\"}");
  EXPECT_EQ(json::parse(*post.body)["password"], password);

  const HttpRequest& get = fake.requests[1];
  EXPECT_EQ(get.method, "GET");
  EXPECT_EQ(get.url, "http://127.0.0.1:1/api/v1/user/getSubscribe");
  // The quotes inside the token are decoded from JSON and go into the header without being escaped
  // again.
  EXPECT_EQ(get.headers, (Headers{{"Authorization", "tok \"1\""}}));
  // The body is optional, and the link request must have none at all rather than an empty one.
  EXPECT_FALSE(get.body.has_value());
}

// The password and the token go to the service's origin and nowhere else, whatever it answers.
TEST(AccountClient, CredentialsNeverFollowARedirectToAnotherOrigin) {
  const std::string token_answer = R"({"status":"success","data":{"auth_data":"tok"}})";
  const std::string link_answer = R"({"data":{"subscribe_url":"https://s.test/s/1"}})";
  // Scheme, host and port together make the origin, so another port on the same address is refused
  // as well, and a Location starting with "//" is judged by the host it names. Within the origin,
  // 307 repeats the POST with its body while 302 turns into a GET without one.
  const struct {
    const char* name;
    int status;
    std::string location;
    std::string error;       // empty: the login succeeds
    std::string second_url;  // where the second request went
    std::string second_method;
  } cases[] = {
      {"307 to another host", 307, "https://collector.test/login",
       "redirect of a request with credentials to another origin refused: "
       "https://collector.test/login",
       "", ""},
      {"308 to another port", 308, "http://127.0.0.1:2/api/v1/passport/auth/login",
       "redirect of a request with credentials to another origin refused: "
       "http://127.0.0.1:2/api/v1/passport/auth/login",
       "", ""},
      {"scheme-relative to another host", 307, "//collector.test/x",
       "redirect of a request with credentials to another origin refused: //collector.test/x", "",
       ""},
      {"307 within the origin keeps the request", 307, "/api/v2/login", "",
       "http://127.0.0.1:1/api/v2/login", "POST"},
      {"302 within the origin asks again with GET", 302, "http://127.0.0.1:1/api/v2/login", "",
       "http://127.0.0.1:1/api/v2/login", "GET"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttp fake;
    // All three answers are queued for each case. A refused redirect uses only the first, which
    // the request count below confirms.
    fake.answer(c.status, "", {{"Location", c.location}});
    fake.answer(200, token_answer);
    fake.answer(200, link_answer);
    auto record = login(fake.transport(), kOrigin, "a@b.test", "secret");
    ASSERT_FALSE(fake.requests.empty());
    // The transport must be told not to follow redirects, since otherwise it would resend the
    // credentials before the origin could be compared.
    EXPECT_FALSE(fake.requests[0].follow_redirects) << "the transport followed by itself";
    if (!c.error.empty()) {
      ASSERT_FALSE(record);
      EXPECT_EQ(record.error(), c.error);
      EXPECT_EQ(fake.requests.size(), 1u) << "the credentials were sent again";
      continue;
    }
    ASSERT_TRUE(record) << record.error();
    // The sign-in, its repetition at the redirect target, and the request for the link.
    ASSERT_EQ(fake.requests.size(), 3u);
    EXPECT_EQ(fake.requests[1].url, c.second_url);
    EXPECT_EQ(fake.requests[1].method, c.second_method);
    EXPECT_EQ(fake.requests[1].body.has_value(), c.second_method == "POST");
  }
}

// One fake serves both calls, so the three answers are used up across them: two for the
// registration and one for the code.
TEST(AccountClient, RegisterAndSendCodeRequests) {
  FakeHttp fake;
  fake.answer(200, R"({"status":"success","data":{"auth_data":""}})");
  fake.answer(200, R"({"data":{"subscribe_url":""}})");
  fake.answer(200, R"({"status":"success"})");
  auto record = register_account(fake.transport(), kOrigin, "e", "p");
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(record->subscribe_url, "");
  EXPECT_TRUE(send_code(fake.transport(), kOrigin, "x\"y@test"));

  ASSERT_EQ(fake.requests.size(), 3u);
  EXPECT_EQ(fake.requests[0].url, "http://127.0.0.1:1/api/v1/passport/auth/register");
  EXPECT_EQ(fake.requests[0].body, R"({"email":"e","password":"p"})");
  // An empty token is still sent, as a header with an empty value; leaving the header out would be
  // a different request.
  EXPECT_EQ(fake.requests[1].headers, (Headers{{"Authorization", ""}}));
  EXPECT_EQ(fake.requests[2].url, "http://127.0.0.1:1/api/v1/passport/comm/sendEmailVerify");
  EXPECT_EQ(fake.requests[2].body, R"({"email":"x\"y@test"})");
  EXPECT_EQ(fake.requests[2].headers, (Headers{{"Content-Type", "application/json"}}));
}

TEST(AccountClient, LoginFailuresStopAtTheFirstStep) {
  const struct {
    // Results rather than plain responses, so that a transport error can be queued like any
    // answer.
    std::vector<Result<HttpResponse>> answers;
    std::string error;
    // 1 when the sign-in itself fails, 2 when the token was good and the link request fails. A
    // higher count would mean the client went on after an error.
    size_t requests;
  } cases[] = {
      {{HttpResponse{401, {}, R"({"message":"wrong password"})"}}, "http status: 401", 1},
      {{HttpResponse{400, {}, R"({"status":"success","data":{"auth_data":"t"}})"}},
       "http status: 400",
       1},
      // Statuses beyond 599 fail service requests too, whatever the body says.
      {{HttpResponse{600, {}, R"({"status":"success","data":{"auth_data":"t"}})"}},
       "http status: 600",
       1},
      {{Error{"Couldn't connect to server"}}, "Couldn't connect to server", 1},
      {{HttpResponse{200, {}, R"({"status":"fail","message":"wrong password"})"}},
       "wrong password",
       1},
      {{HttpResponse{200, {}, "<html>"}},
       "syntax error while parsing value - invalid literal; last read: '<' at line 1 column 1",
       1},
      {{HttpResponse{200, {}, "\"\xff\""}}, "error decoding response body: invalid UTF-8", 1},
      {{HttpResponse{200, {}, R"({"status":"success","data":{"auth_data":"t"}})"},
        HttpResponse{500, {}, ""}},
       "http status: 500",
       2},
      {{HttpResponse{200, {}, R"({"status":"success","data":{"auth_data":"t"}})"},
        HttpResponse{999, {}, R"({"data":{"subscribe_url":"https://s.test/s/1"}})"}},
       "http status: 999",
       2},
      {{HttpResponse{200, {}, R"({"status":"success","data":{"auth_data":"t"}})"},
        HttpResponse{200, {}, R"({"status":"success","message":"m"})"}},
       "订阅链接获取失败",
       2},
  };
  for (const auto& c : cases) {
    FakeHttp fake;
    // Pushed straight into the queue because the entries may be errors as well as responses.
    for (const auto& a : c.answers) fake.answers.push_back(a);
    auto record = login(fake.transport(), kOrigin, "e", "p");
    ASSERT_FALSE(record) << c.error;
    // Error texts come through unchanged from whichever layer failed: transport, status, UTF-8
    // check, JSON reader or the service's own message. The status wins over the body, and invalid
    // UTF-8 is reported before the text is parsed.
    EXPECT_EQ(record.error(), c.error);
    EXPECT_EQ(fake.requests.size(), c.requests) << c.error;
  }
}

}  // namespace
}  // namespace nimbrel
