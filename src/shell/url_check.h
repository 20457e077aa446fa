#pragma once

#include <string_view>

namespace nimbrel {

/// True for an absolute http or https URL (scheme in any letter case) with a host, and nothing a
/// browser launcher could read as another argument (blanks, control characters).
bool is_web_url(std::string_view url);

}  // namespace nimbrel
