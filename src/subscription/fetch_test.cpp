#include "subscription/fetch.h"

#include <gtest/gtest.h>

#include "common/base64_encode.h"
#include "subscription/parse.h"
#include "support/fake_http.h"

namespace nimbrel {
namespace {

using testing::FakeHttp;

constexpr char kDefault[] = "https://service.test/s/0123456789abcdef0123456789abcdef";

constexpr char kTwoSameNodes[] =
    "proxies:\n"
    "  - {name: A, type: vless, server: 10.0.0.1, port: 443, uuid: u1, servername: s}\n"
    "  - {name: A, type: vless, server: 10.0.0.1, port: 443, uuid: u1, servername: s}\n"
    "  - {name: B, type: ss, server: 10.0.0.2, port: 8388, password: p, cipher: aes-128-gcm}\n";

TEST(SubscriptionAddress, BlankMeansDefaultOtherwiseVerbatim) {
  const struct {
    std::optional<std::string> url;
    std::string expected;
  } cases[] = {
      {std::nullopt, kDefault},
      {"", kDefault},
      {" \t\r\n", kDefault},
      {"\u3000\u00a0", kDefault},  // Unicode White_Space, not only ASCII blanks
      {"http://a.test/s", "http://a.test/s"},
      {" http://a.test/s", " http://a.test/s"},
      {"http://a.test/s\t", "http://a.test/s\t"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(subscription_address(c.url, kDefault), c.expected) << c.url.value_or("(null)");
  }
}

TEST(SubscriptionRequest, IsAGetWithTheSubscriptionUserAgentOnly) {
  FakeHttp fake;
  fake.answer(200, "x");
  ASSERT_TRUE(subscription_request(fake.transport(), std::nullopt, kDefault));
  ASSERT_EQ(fake.requests.size(), 1u);
  const HttpRequest& r = fake.requests[0];
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.url, kDefault);
  EXPECT_EQ(r.headers, (decltype(r.headers){{"User-Agent", "clash-verge/v2"}}));
  EXPECT_FALSE(r.body.has_value());
  EXPECT_FALSE(r.discard_body);
  EXPECT_FALSE(r.timeout.has_value());
}

TEST(FetchNodes, KeepsOrderAndDuplicatesAndRequestsEveryTime) {
  FakeHttp fake;
  fake.answer(200, kTwoSameNodes);
  fake.answer(200, kTwoSameNodes);
  const auto http = fake.transport();
  for (int i = 0; i < 2; ++i) {
    auto nodes = fetch_nodes(http, "http://a.test/s", kDefault);
    ASSERT_TRUE(nodes) << nodes.error();
    ASSERT_EQ(nodes->size(), 3u);
    EXPECT_EQ(*nodes, parse_subscription(kTwoSameNodes));
    EXPECT_EQ((*nodes)[0], (*nodes)[1]);
    EXPECT_EQ((*nodes)[2].name, "B");
  }
  EXPECT_EQ(fake.requests.size(), 2u);
}

TEST(FetchNodes, FailureTexts) {
  const struct {
    Result<HttpResponse> answer;
    std::string error;
  } cases[] = {
      {HttpResponse{404, {}, ""}, "http status: 404"},
      {HttpResponse{500, {}, kTwoSameNodes}, "http status: 500"},
      {Error{"Couldn't resolve host name"}, "Couldn't resolve host name"},
      {HttpResponse{200, {}, ""}, "订阅解析失败"},
      {HttpResponse{200, {}, " \n\t "}, "订阅解析失败"},
      {HttpResponse{200, {}, "not a subscription"}, "订阅解析失败"},
      {HttpResponse{200, {}, std::string(kTwoSameNodes) + "\xff"},
       "error decoding response body: invalid UTF-8"},
  };
  for (const auto& c : cases) {
    FakeHttp fake;
    fake.answers.push_back(c.answer);
    auto nodes = fetch_nodes(fake.transport(), std::nullopt, kDefault);
    ASSERT_FALSE(nodes) << c.error;
    EXPECT_EQ(nodes.error(), c.error);
  }
}

TEST(FetchNodes, AtMostTheNodeLimitInEitherFormat) {
  auto yaml = [](size_t n) {
    std::string text = "proxies:\n";
    for (size_t i = 0; i < n; ++i) {
      text += "  - {name: N" + std::to_string(i) + ", type: vless, server: 10.0.0.1, uuid: u}\n";
    }
    return text;
  };
  auto links = [](size_t n) {
    std::string text;
    for (size_t i = 0; i < n; ++i) text += "vless://u@10.0.0.1:443#N" + std::to_string(i) + "\n";
    return encode_base64(text);
  };
  for (const auto& body : {yaml(kMaxNodes), links(kMaxNodes)}) {
    FakeHttp fake;
    fake.answer(200, body);
    auto nodes = fetch_nodes(fake.transport(), std::nullopt, kDefault);
    ASSERT_TRUE(nodes) << nodes.error();
    EXPECT_EQ(nodes->size(), kMaxNodes);
    EXPECT_EQ(nodes->back().name, "N" + std::to_string(kMaxNodes - 1));
  }
  for (const auto& body : {yaml(kMaxNodes + 1), links(kMaxNodes + 1)}) {
    FakeHttp fake;
    fake.answer(200, body);
    EXPECT_EQ(fetch_nodes(fake.transport(), std::nullopt, kDefault).error(),
              "订阅节点过多（超过 10000 个）");
  }
}

}  // namespace
}  // namespace nimbrel
