#include "app/page_bridge.h"

#include <exception>

#include "app/request.h"
#include "common/json_text.h"

namespace nimbrel {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

std::string encode(const json& id, const char* key, ordered_json value) {
  ordered_json answer;
  answer["id"] = id;
  answer[key] = std::move(value);
  // ASCII-only so the text is safe wherever it travels; invalid UTF-8 from a command must not
  // stop the answer, so it is replaced rather than thrown.
  return dump_compact(answer, true);
}

}  // namespace

std::string page_error_answer(const json& id, const std::string& text) {
  return encode(id, "err", text);
}

namespace {

// Decoded before the answer is due, so the request is read once: to route it and to answer it.
std::string answer_decoded(App& app, const RequestDecoding& decoded) {
  try {
    if (!decoded.request) return page_error_answer(decoded.id, decoded.request.error());
    auto answer = run_request(app, *decoded.request);
    if (!answer) return page_error_answer(decoded.id, answer.error());
    return encode(decoded.id, "ok", std::move(answer.value()));
  } catch (const std::exception& e) {
    return page_error_answer(decoded.id, e.what());
  }
}

}  // namespace

std::string answer_page_request(App& app, std::string_view request_json) {
  return answer_decoded(app, decode_request(request_json));
}

void submit_page_request(App& app, CommandQueue& queue, std::string request,
                         std::function<void(std::string answer)> deliver) {
  RequestDecoding decoded = decode_request(request);
  // Page answers are matched by id, so every command that may run beside the queue does.
  post_for_request(queue, decoded, true, [&app, decoded, deliver = std::move(deliver)] {
    deliver(answer_decoded(app, decoded));
  });
}

void measure_beside(App& app, CommandQueue& queue) {
  app.services.run_beside = [&queue](std::function<void()> task) {
    queue.post_beside(std::move(task));
  };
}

}  // namespace nimbrel
