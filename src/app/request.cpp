#include "app/request.h"

#include "app/dispatch.h"
#include "common/json_input.h"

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

}  // namespace nimbrel
