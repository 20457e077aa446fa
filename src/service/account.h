#pragma once
// The account service client: verification code, sign-in and registration. Each call is one
// self-contained exchange; the token lives only for the call.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "common/result.h"
#include "net/http_client.h"

namespace nimbrel {

inline constexpr char kSendCodePath[] = "/api/v1/passport/comm/sendEmailVerify";
inline constexpr char kLoginPath[] = "/api/v1/passport/auth/login";
inline constexpr char kRegisterPath[] = "/api/v1/passport/auth/register";
inline constexpr char kSubscribeLinkPath[] = "/api/v1/user/getSubscribe";

struct AccountRecord {
  std::string email;
  std::string subscribe_url;
};

/// {"email", "subscribe_url"} in that order.
nlohmann::ordered_json to_json(const AccountRecord& record);

/// Parses a service answer. A syntax error is described ending in " at line N column M".
Result<nlohmann::json> parse_json_text(std::string_view text);

/// One service exchange: sends with redirects kept within the origin (send_within_origin), fails
/// on a transport error or an error status (error_for_status: "http status: N"), reads the body
/// as UTF-8 within the size limit and parses it as JSON.
Result<nlohmann::json> service_exchange(const HttpTransport& http, const HttpRequest& request);

/// POST of compact JSON with "Content-Type: application/json".
HttpRequest json_post(std::string url, const nlohmann::ordered_json& body);

/// Success is `status` exactly "success"; else the string `message`; else "验证码发送失败".
Status interpret_send_code_answer(const nlohmann::json& answer);
/// The string `data.auth_data` of a "success" answer; else the string `message`; else "操作失败".
Result<std::string> interpret_token_answer(const nlohmann::json& answer);
/// The string `data.subscribe_url` (status not consulted); else "订阅链接获取失败".
Result<std::string> interpret_subscribe_link_answer(const nlohmann::json& answer);

Status send_code(const HttpTransport& http, std::string_view origin, const std::string& email);

/// Signs in (or registers) and fetches the subscription link with the token received.
Result<AccountRecord> login(const HttpTransport& http, std::string_view origin,
                            const std::string& email, const std::string& password);
Result<AccountRecord> register_account(const HttpTransport& http, std::string_view origin,
                                       const std::string& email, const std::string& password);

}  // namespace nimbrel
