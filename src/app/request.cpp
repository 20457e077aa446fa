#include "app/request.h"

#include <exception>

#include "app/dispatch.h"
#include "common/json_input.h"
#include "common/json_text.h"

namespace nimbrel {

RequestDecoding decode_request(std::string_view text) {
  using nlohmann::json;
  RequestDecoding decoded{json(), false, Error{"malformed request: not JSON"}};
  json request;
  try {
    request = parse_json_keeping_duplicates(text);
  } catch (const json::exception&) {
    return decoded;
  }
  if (!request.is_object()) {
    decoded.request = Error{"malformed request: not an object"};
    return decoded;
  }
  if (auto it = request.find("id"); it != request.end()) {
    decoded.id = *it;
    decoded.has_id = true;
  }
  auto cmd = request.find("cmd");
  if (cmd == request.end() || !cmd->is_string()) {
    decoded.request = Error{"malformed request: `cmd` must be a string"};
    return decoded;
  }
  auto args = request.find("args");
  json arg_object = (args == request.end() || args->is_null()) ? json::object() : *args;
  if (!arg_object.is_object()) {
    decoded.request = Error{"malformed request: `args` must be an object"};
    return decoded;
  }
  decoded.request = BridgeRequest{cmd->get<std::string>(), std::move(arg_object)};
  return decoded;
}

void post_for_request(CommandQueue& queue, const RequestDecoding& decoded, bool beside,
                      std::function<void()> task) {
  const Lane lane = beside && decoded.request ? lane_of(decoded.request->cmd) : Lane::kQueue;
  switch (lane) {
    case Lane::kProbes:
      queue.post_beside(std::move(task));
      break;
    case Lane::kDownloads:
      queue.post_download(std::move(task));
      break;
    case Lane::kQueue:
      queue.post(std::move(task));
      break;
  }
}

CommandResult run_request(App& app, const BridgeRequest& request) {
  auto answer = dispatch(app, request.cmd, request.args);
  if (!answer) return Error{command_not_found_text(request.cmd)};
  return std::move(*answer);
}

namespace {

std::string encode(const nlohmann::json& id, const char* key, nlohmann::ordered_json value,
                   AnswerForm form) {
  nlohmann::ordered_json answer;
  if (form.always_id || !id.is_null()) answer["id"] = id;
  answer[key] = std::move(value);
  // Invalid UTF-8 from a command must not stop the answer, so it is replaced rather than thrown.
  return dump_compact(answer, form.ascii_only);
}

}  // namespace

std::string error_answer(const nlohmann::json& id, const std::string& text, AnswerForm form) {
  return encode(id, "err", text, form);
}

std::string answer_request(App& app, const RequestDecoding& decoded, AnswerForm form) {
  try {
    if (!decoded.request) return error_answer(decoded.id, decoded.request.error(), form);
    auto answer = run_request(app, *decoded.request);
    if (!answer) return error_answer(decoded.id, answer.error(), form);
    return encode(decoded.id, "ok", std::move(answer.value()), form);
  } catch (const std::exception& e) {
    return error_answer(decoded.id, e.what(), form);
  }
}

void submit_request(App& app, CommandQueue& queue, std::string_view request, AnswerForm form,
                    std::function<void(std::string answer)> deliver) {
  RequestDecoding decoded = decode_request(request);
  const bool beside = !form.beside_needs_id || decoded.has_id;
  post_for_request(queue, decoded, beside, [&app, decoded, form, deliver = std::move(deliver)] {
    deliver(answer_request(app, decoded, form));
  });
}

}  // namespace nimbrel
