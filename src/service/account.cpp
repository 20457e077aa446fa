/*
 * Signs in to or registers with an account service over HTTP and turns its JSON answers into plain
 * results. A request is built by json_post(), sent and parsed by service_exchange(), and its
 * answer read by one of the interpret functions, which touch no network and can be tested alone.
 * Sign-in and registration share one two-step path: the token from the first answer authorises the
 * request for the subscription link. The first failure ends the call and its text is what the
 * caller gets. Nothing is kept between calls.
 */
#include "service/account.h"

#include <algorithm>
#include <charconv>

namespace nimbrel {
namespace {

using nlohmann::json;

// Null when the value is not an object or lacks the key; a member holding JSON null still gives a
// pointer. The pointer refers into `value` and is valid only while that document lives unchanged.
const json* member(const json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

// Also null when the member has another type, so callers treat a number or null in place of a
// string as if it were missing.
const std::string* string_member(const json& value, const char* key) {
  const json* m = member(value, key);
  return m && m->is_string() ? m->get_ptr<const std::string*>() : nullptr;
}

bool is_success(const json& answer) {
  const std::string* status = string_member(answer, "status");
  return status && *status == "success";
}

/// The reader's own words without its "[json.exception...] parse error at line L, column C: "
/// lead, followed by the position in the form " at line L column C".
std::string describe_parse_error(const json::parse_error& e) {
  const std::string what = e.what();
  constexpr std::string_view kLead = "parse error at line ";
  const size_t lead = what.find(kLead);
  if (lead != std::string::npos) {
    const char* p = what.data() + lead + kLead.size();
    const char* end = what.data() + what.size();
    size_t line = 0, column = 0;
    auto r1 = std::from_chars(p, end, line);
    if (r1.ec == std::errc() && std::string_view(r1.ptr, end).starts_with(", column ")) {
      auto r2 = std::from_chars(r1.ptr + 9, end, column);
      if (r2.ec == std::errc() && std::string_view(r2.ptr, end).starts_with(": ")) {
        return std::string(r2.ptr + 2, end) + " at line " + std::to_string(line) + " column " +
               std::to_string(column);
      }
    }
  }
  // Reached when the message does not have the expected form. The whole text is kept and the byte
  // offset serves as the column, so the promised ending is still there.
  return what + " at line 1 column " + std::to_string(e.byte);
}

/// Only records where the reader gave up: nlohmann reports a number beyond the range of a double
/// as out_of_range, whose text carries no position.
struct FailureOffset : nlohmann::json_sax<json> {
  size_t offset = 0;

  // Each value handler returns true because false would stop the reader before it reaches the
  // failure being looked for.
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(size_t position, const std::string&, const json::exception&) override {
    offset = position;
    return false;
  }
};

/// Any other failure of the reader, in the same form: its words, then " at line L column C".
std::string describe_reader_failure(const json::exception& e, std::string_view text) {
  // Reads the text a second time just to learn the offset, which the exception does not carry.
  // This costs a full pass, but only on the failure path.
  FailureOffset reader;
  json::sax_parse(text, &reader);
  const std::string_view before = text.substr(0, std::min(reader.offset, text.size()));
  const size_t last_break = before.rfind('\n');
  const size_t line_start = last_break == std::string_view::npos ? 0 : last_break + 1;
  const size_t line = 1 + static_cast<size_t>(std::count(before.begin(), before.end(), '\n'));
  std::string what = e.what();
  if (what.starts_with("[json.exception.")) {
    // Drops the "[json.exception...] " tag up to and including the bracket and space, leaving the
    // reader's own words.
    if (const size_t close = what.find("] "); close != std::string::npos) what.erase(0, close + 2);
  }
  return what + " at line " + std::to_string(line) + " column " +
         std::to_string(before.size() - line_start);
}

// Both steps must succeed for a record to exist: if the link request fails, the caller gets that
// error even though the account service has already accepted the sign-in.
Result<AccountRecord> sign_in(const HttpTransport& http, std::string_view origin, const char* path,
                              const std::string& email, const std::string& password) {
  nlohmann::ordered_json body;
  body["email"] = email;
  body["password"] = password;
  NIMBREL_TRY_ASSIGN(const json answer,
                     service_exchange(http, json_post(std::string(origin) + path, body)));
  NIMBREL_TRY_ASSIGN(std::string token, interpret_token_answer(answer));

  HttpRequest link_request;
  link_request.url = std::string(origin) + kSubscribeLinkPath;
  // The token is sent exactly as received, with no scheme word added; an answer of "Bearer abc"
  // already carries its own.
  link_request.headers = {{"Authorization", std::move(token)}};
  NIMBREL_TRY_ASSIGN(const json link_answer, service_exchange(http, link_request));
  NIMBREL_TRY_ASSIGN(std::string link, interpret_subscribe_link_answer(link_answer));
  return AccountRecord{email, std::move(link)};
}

}  // namespace

nlohmann::ordered_json to_json(const AccountRecord& record) {
  nlohmann::ordered_json j;
  j["email"] = record.email;
  j["subscribe_url"] = record.subscribe_url;
  return j;
}

Result<json> parse_json_text(std::string_view text) {
  try {
    return json::parse(text);
  } catch (const json::parse_error& e) {
    return Error{describe_parse_error(e)};
  } catch (const json::exception& e) {
    return Error{describe_reader_failure(e, text)};
  }
}

Result<json> service_exchange(const HttpTransport& http, const HttpRequest& request) {
  // A password or token in the request never follows a redirect to another server.
  NIMBREL_TRY_ASSIGN(HttpResponse response, send_within_origin(http, request));
  // Checked before the body is looked at, so a "success" document under status 400 is still a
  // failure.
  if (auto status = error_for_status(response); !status) return Error{status.error()};
  NIMBREL_TRY_ASSIGN(const std::string text, body_text(std::move(response)));
  return parse_json_text(text);
}

HttpRequest json_post(std::string url, const nlohmann::ordered_json& body) {
  HttpRequest request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers = {{"Content-Type", "application/json"}};
  // Arguments arrive as decoded JSON strings, so they are valid UTF-8; replace guards the rest.
  request.body = body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  return request;
}

Status interpret_send_code_answer(const json& answer) {
  if (is_success(answer)) return {};
  // An empty message is still a string, so it is returned as an error with empty text; only a
  // missing or non-string message leads to the fixed one.
  if (const std::string* message = string_member(answer, "message")) return Error{*message};
  return Error{"验证码发送失败"};
}

Result<std::string> interpret_token_answer(const json& answer) {
  // A "success" answer without a string token falls through to the error texts below. An empty
  // token counts as a token.
  if (is_success(answer)) {
    if (const json* data = member(answer, "data")) {
      if (const std::string* token = string_member(*data, "auth_data")) return *token;
    }
  }
  if (const std::string* message = string_member(answer, "message")) return Error{*message};
  return Error{"操作失败"};
}

Result<std::string> interpret_subscribe_link_answer(const json& answer) {
  if (const json* data = member(answer, "data")) {
    if (const std::string* link = string_member(*data, "subscribe_url")) return *link;
  }
  return Error{"订阅链接获取失败"};
}

Status send_code(const HttpTransport& http, std::string_view origin, const std::string& email) {
  nlohmann::ordered_json body;
  body["email"] = email;
  NIMBREL_TRY_ASSIGN(const json answer,
                     service_exchange(http, json_post(std::string(origin) + kSendCodePath, body)));
  return interpret_send_code_answer(answer);
}

Result<AccountRecord> login(const HttpTransport& http, std::string_view origin,
                            const std::string& email, const std::string& password) {
  return sign_in(http, origin, kLoginPath, email, password);
}

Result<AccountRecord> register_account(const HttpTransport& http, std::string_view origin,
                                       const std::string& email, const std::string& password) {
  return sign_in(http, origin, kRegisterPath, email, password);
}

}  // namespace nimbrel
