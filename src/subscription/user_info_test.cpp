#include "subscription/user_info.h"

#include <gtest/gtest.h>

#include "support/fake_http.h"

namespace nimbrel {
namespace {

using testing::FakeHttp;

constexpr char kDefault[] = "https://service.test/s/0123456789abcdef0123456789abcdef";

TEST(UserInfoHeader, PiecesAndNumbers) {
  const struct {
    const char* value;
    UserInfo expected;
  } cases[] = {
      {"upload=100; download=200; total=1000; expire=999", {100, 200, 1000, 999}},
      {"  upload  =  5  ;\tdownload\t=\t6\t", {5, 6, 0, 0}},
      {"Upload=5; UPLOAD=6; upload =7x", {0, 0, 0, 0}},
      {"total=1.5e9", {0, 0, 0, 0}},
      {"total=-1", {0, 0, 0, 0}},
      {"total=", {0, 0, 0, 0}},
      {"total=+", {0, 0, 0, 0}},
      {"total=++7", {0, 0, 0, 0}},
      {"total=+7", {0, 0, 7, 0}},
      {"total=18446744073709551615", {0, 0, UINT64_MAX, 0}},
      {"total=18446744073709551616", {0, 0, 0, 0}},
      {"total=18446744073709551617", {0, 0, 0, 0}},  // would wrap round to 1
      {"total=99999999999999999999", {0, 0, 0, 0}},
      {"total=007", {0, 0, 7, 0}},
      {"expire=1; expire=2", {0, 0, 0, 2}},
      {"expire=1; expire=bad", {0, 0, 0, 0}},  // a later piece wins even when it reads as 0
      {"foo=1; bar=2", {0, 0, 0, 0}},
      {"no equals sign here", {0, 0, 0, 0}},
      {"upload=1;", {1, 0, 0, 0}},
      {"", {0, 0, 0, 0}},
      {"upload=1=2; download=3", {0, 3, 0, 0}},
      {"upload=5; upload=1=2", {0, 0, 0, 0}},  // the key ends at the first "="
  };
  // Every row must parse successfully, including those with broken numbers: only the characters of
  // a value can make it fail.
  for (const auto& c : cases) {
    auto info = parse_userinfo_header(c.value);
    ASSERT_TRUE(info) << c.value;
    EXPECT_EQ(*info, c.expected) << c.value;
  }
}

TEST(UserInfoHeader, OnlyVisibleAsciiAndTab) {
  // 0x7f and 0x1f lie just outside the accepted range of 32 to 126. The last string is given its
  // length, since the zero byte would otherwise end it after "a".
  for (const std::string& value : {std::string("upload=1\x7f"), std::string("upload=1\x1f"),
                                   std::string("upload=\xc3\xa9"), std::string("a\0b", 3)}) {
    auto info = parse_userinfo_header(value);
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error(), "failed to convert header to a str");
  }
  // Space is 32 and "~" is 126, the two ends of the range. The piece without "=" is skipped and
  // does not fail the parse.
  EXPECT_TRUE(parse_userinfo_header("upload=1\t; ~ !"));
}

TEST(UserInfo, JsonFormHasFourKeysInOrder) {
  EXPECT_EQ(to_json(UserInfo{1, 2, 3, 4}).dump(),
            R"({"upload":1,"download":2,"total":3,"expire":4})");
  // The largest value must come out as a full unsigned integer, neither negative nor rounded as a
  // floating-point number would be.
  EXPECT_EQ(to_json(UserInfo{0, 0, UINT64_MAX, 0}).dump(),
            R"({"upload":0,"download":0,"total":18446744073709551615,"expire":0})");
}

TEST(UserInfo, ReadsTheFirstHeaderOfTheSubscriptionResponse) {
  FakeHttp fake;
  // The name appears twice in different case. Getting 1 shows that the lookup ignores case and
  // takes the first match.
  fake.answer(200, "",
              {{"Subscription-Userinfo", "upload=1"}, {"subscription-userinfo", "upload=2"}});
  // A url of blanks counts as none, so the request goes to the default address.
  auto info = fetch_user_info(fake.transport(), "  ", kDefault);
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->upload, 1u);
  ASSERT_EQ(fake.requests.size(), 1u);
  EXPECT_EQ(fake.requests[0].url, kDefault);
  EXPECT_EQ(fake.requests[0].headers,
            (decltype(fake.requests[0].headers){{"User-Agent", "clash-verge/v2"}}));
  EXPECT_TRUE(fake.requests[0].discard_body);
}

// The cases fail at different stages: no header, HTTP status, transport, header text. The 403
// answer carries a usable header, which shows that the status is judged first.
TEST(UserInfo, FailureTexts) {
  const struct {
    Result<HttpResponse> answer;
    std::string error;
  } cases[] = {
      {HttpResponse{200, {{"content-type", "text/plain"}}, "proxies:"}, "订阅无用户信息"},
      {HttpResponse{403, {{"subscription-userinfo", "upload=1"}}, ""}, "http status: 403"},
      {Error{"SSL peer certificate was not OK"}, "SSL peer certificate was not OK"},
      {HttpResponse{200, {{"subscription-userinfo", "upload=\xe4\xb8\x80"}}, ""},
       "failed to convert header to a str"},
  };
  for (const auto& c : cases) {
    // A new fake for each case, so that no answer or request carries over.
    FakeHttp fake;
    fake.answers.push_back(c.answer);
    auto info = fetch_user_info(fake.transport(), "http://a.test/s", kDefault);
    ASSERT_FALSE(info) << c.error;
    EXPECT_EQ(info.error(), c.error);
  }
}

}  // namespace
}  // namespace nimbrel
