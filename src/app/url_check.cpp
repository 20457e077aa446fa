#include "app/url_check.h"

#include <algorithm>

namespace nimbrel {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x | 0x20) == (y | 0x20);
         });
}

}  // namespace

bool is_web_url(std::string_view url) {
  if (std::any_of(url.begin(), url.end(),
                  [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; })) {
    return false;
  }
  const auto colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  const auto scheme = url.substr(0, colon);
  if (!iequals(scheme, "http") && !iequals(scheme, "https")) return false;
  auto rest = url.substr(colon + 1);
  if (!rest.starts_with("//")) return false;
  rest.remove_prefix(2);
  const auto host_end = rest.find_first_of("/?#");
  auto authority = rest.substr(0, host_end);
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  const auto host = authority.substr(
      0, authority.starts_with('[') ? authority.find(']') + 1 : authority.find(':'));
  return !host.empty();
}

bool is_under_origin(std::string_view url, std::string_view origin) {
  // The "/" right after the origin is what keeps "origin.evil.example" and "origin@evil" out.
  return url.size() > origin.size() && url.starts_with(origin) && url[origin.size()] == '/';
}

}  // namespace nimbrel
