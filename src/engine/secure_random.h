#pragma once

#include <string>

#include "common/result.h"

namespace nimbrel {

/// `bytes` random bytes from the operating system's CSPRNG, as lower-case hex.
Result<std::string> random_hex(size_t bytes);

}  // namespace nimbrel
