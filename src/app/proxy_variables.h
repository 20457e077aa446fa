#pragma once

#include <array>

#include "common/result.h"

namespace nimbrel {

/// Removed from the process environment at start, in this order, so that every request of the
/// client (and of the children it starts) goes direct. NO_PROXY and no_proxy stay.
inline constexpr std::array<const char*, 6> kProxyVariables = {
    "HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy", "ALL_PROXY", "all_proxy"};

/// Removes kProxyVariables from the process environment (on Windows also from the C runtime's
/// copy of it); the text names the variable that would not go (proxy_variables_*.cpp).
Status remove_proxy_variables();

}  // namespace nimbrel
