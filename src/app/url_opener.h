#pragma once

#include <string>

#include "common/result.h"

namespace nimbrel {

/// Hands the address to the system's default handler for its scheme without waiting for it.
Status open_with_default_handler(const std::string& url);

}  // namespace nimbrel
