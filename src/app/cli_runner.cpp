#include "app/cli_runner.h"

#include <cstdio>

#include "app/request.h"
#include "common/json_text.h"
#include "engine/connection.h"

namespace nimbrel {
namespace {

std::string encode(const nlohmann::json& id, const char* key, nlohmann::ordered_json value) {
  nlohmann::ordered_json answer;
  if (!id.is_null()) answer["id"] = id;
  answer[key] = std::move(value);
  return dump_compact(answer, false);
}

std::string error_line(const nlohmann::json& id, const std::string& text) {
  return encode(id, "err", text);
}

std::string answer_decoded(App& app, const RequestDecoding& decoded) {
  if (!decoded.request) return error_line(decoded.id, decoded.request.error());
  auto answer = run_request(app, *decoded.request);
  if (!answer) return error_line(decoded.id, answer.error());
  return encode(decoded.id, "ok", std::move(answer.value()));
}

}  // namespace

std::string run_cli_line(App& app, std::string_view line) {
  return answer_decoded(app, decode_request(line));
}

bool stop_at_end_of_input(App& app) {
  const bool connected = app.state.current_node.lock()->has_value() || app.state.core.lock()->child;
  if (!connected) return true;
  const Status stopped = close_connection(app.engine());
  if (stopped) return true;
  std::fprintf(stderr, "nimbrel-cli: %s\n", stopped.error().c_str());
  return false;
}

void submit_cli_line(App& app, CommandQueue& queue, std::string line,
                     std::function<void(std::string answer)> deliver) {
  RequestDecoding decoded = decode_request(line);
  // Without an id the caller can only match answers by their order, which must then hold.
  const bool beside = decoded.has_id;
  post_for_request(queue, decoded, beside, [&app, decoded, deliver = std::move(deliver)] {
    deliver(answer_decoded(app, decoded));
  });
}

}  // namespace nimbrel
