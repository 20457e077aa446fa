#include "shell/url_check.h"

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

}  // namespace
}  // namespace nimbrel
