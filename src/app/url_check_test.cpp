#include "app/url_check.h"

#include <gtest/gtest.h>

namespace nimbrel {
namespace {

TEST(IsWebUrl, AcceptsOnlyAbsoluteHttpAndHttps) {
  struct Case {
    const char* url;
    bool expected;
  };
  const Case cases[] = {
      {"https://example.com", true},
      {"http://127.0.0.1:8443/shop/", true},
      {"HtTpS://example.com/a?b#c", true},
      {"https://user@example.com", true},
      {"https://[::1]:80/", true},
      {"https:///path", false},
      {"https:", false},
      {"https:example.com", false},
      {"ftp://example.com", false},
      {"file:///etc/passwd", false},
      {"mailto:a@b.c", false},
      {"/bin/sh", false},
      {"notepad.exe", false},
      {"https://exa mple.com", false},
      {" https://example.com", false},
      {"https://example.com\n--new-window", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_web_url(c.url), c.expected) << c.url;
}

TEST(IsUnderOrigin, OnlyDocumentsOfTheOriginItself) {
  struct Case {
    const char* url;
    const char* origin;
    bool expected;
  };
  const Case cases[] = {
      {"nimbrel://app/index.html", "nimbrel://app", true},
      {"nimbrel://app/", "nimbrel://app", true},
      {"http://nimbrel.localhost/index.html?x#y", "http://nimbrel.localhost", true},
      {"nimbrel://app", "nimbrel://app", false},
      {"nimbrel://apple/index.html", "nimbrel://app", false},
      {"http://nimbrel.localhost.evil.example/", "http://nimbrel.localhost", false},
      {"http://nimbrel.localhost@evil.example/", "http://nimbrel.localhost", false},
      {"http://nimbrel.localhost:8080/", "http://nimbrel.localhost", false},
      {"https://nimbrel.localhost/", "http://nimbrel.localhost", false},
      {"about:blank", "nimbrel://app", false},
      {"", "nimbrel://app", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_under_origin(c.url, c.origin), c.expected) << c.url;
}

}  // namespace
}  // namespace nimbrel
