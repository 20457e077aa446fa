#include "app/cli_runner.h"

#include "app/request.h"

namespace nimbrel {
namespace {

std::string encode(const char* key, nlohmann::ordered_json value) {
  nlohmann::ordered_json answer;
  answer[key] = std::move(value);
  return answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string error_line(const std::string& text) { return encode("err", text); }

}  // namespace

std::string run_cli_line(App& app, std::string_view line) {
  const RequestDecoding decoded = decode_request(line);
  if (!decoded.request) return error_line(decoded.request.error());
  auto answer = run_request(app, *decoded.request);
  if (!answer) return error_line(answer.error());
  return encode("ok", std::move(answer.value()));
}

}  // namespace nimbrel
