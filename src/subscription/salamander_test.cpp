#include "subscription/salamander.h"

#include <gtest/gtest.h>

#include <string>

namespace nimbrel {
namespace {

std::string hex(std::span<const uint8_t> bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::vector<uint8_t> counting(size_t size, size_t modulo = 256) {
  std::vector<uint8_t> out(size);
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(i % modulo);
  return out;
}

TEST(Salamander, Blake2b256MatchesTheReferenceOnEveryBlockBoundary) {
  struct Case {
    std::vector<uint8_t> message;
    const char* digest;
  };
  const Case cases[] = {
      {{}, "0e5751c026e543b2e8ab2eb06099daa1d1e5df47778f7787faab45cdf12fe3a8"},
      {{'a', 'b', 'c'}, "bddd813c634239723171ef3fee98579b94964e3bb1cb3e427262c8c068d52319"},
      {counting(128), "c3582f71ebb2be66fa5dd750f80baae97554f3b015663c8be377cfcb2488c1d1"},
      {counting(129), "f7f3c46ba2564ff4c4c162da1f5b605f9f1c4aa6a20652a9f9a337c1a2f5b9c9"},
      {counting(256, 251), "582f782226018ec33076bd8d1c42413530ac7e1126260ffc0f306ba3befc3f24"},
      {std::vector<uint8_t>(1000, 'x'),
       "ab75119ede14ef06ebf31f745fb655ed006cccfe8054c635308a557f7c9beaba"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hex(blake2b_256(c.message)), c.digest) << c.message.size() << " bytes";
  }
}

TEST(Salamander, SealsAsHysteriaDoesAndOpensItsOwn) {
  const std::array<uint8_t, 8> salt{1, 2, 3, 4, 5, 6, 7, 8};
  const auto packet = counting(40);
  const auto sealed = salamander_seal("ob", salt, packet);
  EXPECT_EQ(hex(sealed),
            "0102030405060708a1e9fcd6f3595b54e052a322a32e91e7174d14b48c6bdcdb41c36047637396"
            "7e81c9dcf6d3797b74");
  EXPECT_EQ(salamander_open("ob", sealed), packet);
  EXPECT_NE(salamander_open("other", sealed), packet);
  EXPECT_TRUE(salamander_open("ob", std::span(sealed).first(8)).empty()) << "a salt alone";
  EXPECT_TRUE(salamander_open("ob", {}).empty());
}

}  // namespace
}  // namespace nimbrel
