#include "service/update_check.h"

#include <gtest/gtest.h>

#include "support/fake_http.h"

namespace nimbrel {
namespace {

using testing::FakeHttp;

constexpr char kOrigin[] = "https://service.test";

TEST(UpdateCheck, OnlyANewerDottedVersionIsAnUpdate) {
  const struct {
    const char* manifest;
    bool has_update;
    const char* latest;
    const char* url;
  } cases[] = {
      {R"({"version":"0.1.0"})", false, "0.1.0", kOrigin},
      {R"({"version":"0.1"})", false, "0.1", kOrigin},  // the same version, shorter
      {R"({"version":"0.2.0","url":""})", true, "0.2.0", ""},
      {R"({"version":"0.1.10"})", true, "0.1.10", kOrigin},  // numbers, not text: 10 > 9 > 1
      {R"({"version":"1"})", true, "1", kOrigin},
      {R"({"version":"0.0.9","url":"https://dl.test/"})", false, "0.0.9", "https://dl.test/"},
      {R"({"version":"0.0.1"})", false, "0.0.1", kOrigin},
      // Not versions: never offered, never shown.
      {R"({"version":"v0.2.0"})", false, "", kOrigin},
      {R"({"version":"0.2.0 "})", false, "", kOrigin},
      {R"({"version":"0..2"})", false, "", kOrigin},
      {R"({"version":"0.2."})", false, "", kOrigin},
      {R"({"version":"1.0000000000"})", false, "", kOrigin},
      {R"({"version":"1.2.3.4.5.6.7.8.9.10.11.12.13.14.15"})", false, "", kOrigin},
      {R"({})", false, "", kOrigin},
      {R"({"version":2,"url":7})", false, "", kOrigin},
      {R"({"version":""})", false, "", kOrigin},
      {R"(["0.2.0"])", false, "", kOrigin},
      {R"("0.2.0")", false, "", kOrigin},
  };
  // A version string of 5 MB.
  const std::string huge = R"({"version":")" + std::string(5 << 20, '9') + R"("})";
  const UpdateRecord big = interpret_manifest(nlohmann::json::parse(huge), "0.1.0", kOrigin);
  EXPECT_FALSE(big.has_update);
  EXPECT_EQ(big.latest, "");
  for (const auto& c : cases) {
    const UpdateRecord r = interpret_manifest(nlohmann::json::parse(c.manifest), "0.1.0", kOrigin);
    EXPECT_EQ(r.has_update, c.has_update) << c.manifest;
    EXPECT_EQ(r.latest, c.latest) << c.manifest;
    EXPECT_EQ(r.current, "0.1.0");
    EXPECT_EQ(r.url, c.url) << c.manifest;
  }
}

TEST(UpdateCheck, FetchesTheManifestAndWritesTheRecord) {
  FakeHttp fake;
  fake.answer(200, R"({"version":"1.0.0","url":"https://dl.test/\"x\"","extra":[1]})");
  auto record = check_for_update(fake.transport(), kOrigin, "0.1.0");
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(
      to_json(*record).dump(),
      R"({"has_update":true,"latest":"1.0.0","current":"0.1.0","url":"https://dl.test/\"x\""})");
  ASSERT_EQ(fake.requests.size(), 1u);
  EXPECT_EQ(fake.requests[0].method, "GET");
  EXPECT_EQ(fake.requests[0].url, "https://service.test/version.json");
  EXPECT_TRUE(fake.requests[0].headers.empty());
}

TEST(UpdateCheck, FailureTexts) {
  const struct {
    Result<HttpResponse> answer;
    std::string error;
  } cases[] = {
      {HttpResponse{404, {}, ""}, "http status: 404"},
      {HttpResponse{600, {}, R"({"version":"9.9.9"})"}, "http status: 600"},
      {HttpResponse{200, {}, R"({"version":"0.2.0","size":1e999})"},
       "number overflow parsing '1e999' at line 1 column 31"},
      {HttpResponse{200, {}, "{\"version\":"}, ""},  // only the ending is fixed, checked below
      {Error{"Couldn't connect to server"}, "Couldn't connect to server"},
  };
  for (const auto& c : cases) {
    FakeHttp fake;
    fake.answers.push_back(c.answer);
    auto record = check_for_update(fake.transport(), kOrigin, "0.1.0");
    ASSERT_FALSE(record);
    if (c.error.empty()) {
      EXPECT_TRUE(record.error().ends_with(" at line 1 column 12")) << record.error();
    } else {
      EXPECT_EQ(record.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace nimbrel
