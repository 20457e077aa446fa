#pragma once
// SHA-256, for names that must not reveal what they were made from.

#include <string>
#include <string_view>

namespace nimbrel {

/// The SHA-256 digest of `bytes` as 64 lowercase hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace nimbrel
