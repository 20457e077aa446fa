#include "app/cli_runner.h"

#include "app/dispatch.h"
#include "app/request.h"
#include "common/json_text.h"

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

}  // namespace

std::string run_cli_line(App& app, std::string_view line) {
  const RequestDecoding decoded = decode_request(line);
  if (!decoded.request) return error_line(decoded.id, decoded.request.error());
  auto answer = run_request(app, *decoded.request);
  if (!answer) return error_line(decoded.id, answer.error());
  return encode(decoded.id, "ok", std::move(answer.value()));
}

void submit_cli_line(App& app, CommandQueue& queue, std::string line,
                     std::function<void(std::string answer)> deliver) {
  // Without an id the caller can only match answers by their order, which must then hold.
  const RequestHead head = read_request_head(line);
  const bool beside = head.has_id && runs_beside_queue(head.command);
  auto task = [&app, line = std::move(line), deliver = std::move(deliver)] {
    deliver(run_cli_line(app, line));
  };
  if (beside) {
    queue.post_beside(std::move(task));
  } else {
    queue.post(std::move(task));
  }
}

}  // namespace nimbrel
