#pragma once

#include <string_view>

namespace nimbrel {

/// True for an absolute http or https URL (scheme in any letter case) with a host, and nothing a
/// browser launcher could read as another argument (blanks, control characters).
bool is_web_url(std::string_view url);

/// True when `url` is a document under `origin` (given without a trailing "/"): the origin itself
/// followed by "/" and anything. Only such documents may use the bridge or be navigated to.
bool is_under_origin(std::string_view url, std::string_view origin);

}  // namespace nimbrel
