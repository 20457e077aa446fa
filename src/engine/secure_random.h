#pragma once

#include <string>
#include <vector>

#include "common/result.h"

namespace nimbrel {

/// `bytes` random bytes from the operating system's CSPRNG (one file per platform).
Result<std::vector<unsigned char>> random_bytes(size_t bytes);

/// `bytes` random bytes from the operating system's CSPRNG, as lower-case hex.
Result<std::string> random_hex(size_t bytes);

}  // namespace nimbrel
