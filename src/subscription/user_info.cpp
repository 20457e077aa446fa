/*
 * Turns the "subscription-userinfo" header of a subscription response into four numbers, and those
 * into JSON. The fetch asks for the response, takes the header and hands it to the parser, which
 * splits it at ";" and then "=" and reads each number leniently. A failed request, a missing
 * header or a forbidden byte is an error; a bad number is just 0.
 */
#include "subscription/user_info.h"

#include "common/text.h"
#include "subscription/fetch.h"

namespace nimbrel {
namespace {

/// One optional "+" then decimal digits, within u64; anything else reads as 0.
uint64_t read_u64(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return 0;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Checked before multiplying, because unsigned overflow would wrap silently. After
    // 1844674407370955161 the digit 5 still fits, while 6 lowers the bound to 1844674407370955160
    // and is refused.
    if (value > (UINT64_MAX - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

nlohmann::ordered_json to_json(const UserInfo& info) {
  nlohmann::ordered_json j;
  j["upload"] = info.upload;
  j["download"] = info.download;
  j["total"] = info.total;
  j["expire"] = info.expire;
  return j;
}

Result<UserInfo> parse_userinfo_header(std::string_view value) {
  for (unsigned char c : value) {
    if (c != '\t' && (c < 32 || c > 126)) return Error{"failed to convert header to a str"};
  }
  UserInfo info;
  while (true) {
    const size_t end = value.find(';');
    // Without a further ";" end is npos and substr takes all the rest, so the last piece is read
    // before the loop stops.
    const std::string_view piece = value.substr(0, end);
    if (const size_t eq = piece.find('='); eq != std::string_view::npos) {
      const std::string_view key = trim(piece.substr(0, eq));
      const uint64_t number = read_u64(trim(piece.substr(eq + 1)));
      if (key == "upload")
        info.upload = number;
      else if (key == "download")
        info.download = number;
      else if (key == "total")
        info.total = number;
      else if (key == "expire")
        info.expire = number;
    }
    if (end == std::string_view::npos) break;
    value.remove_prefix(end + 1);
  }
  return info;
}

Result<UserInfo> fetch_user_info(const HttpTransport& http, const std::optional<std::string>& url,
                                 std::string_view default_url) {
  NIMBREL_TRY_ASSIGN(const HttpResponse response,
                     subscription_request(http, url, default_url, /*discard_body=*/true));
  const auto header = response.header("subscription-userinfo");
  if (!header) return Error{"订阅无用户信息"};
  return parse_userinfo_header(*header);
}

}  // namespace nimbrel
