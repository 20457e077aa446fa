#include "app/page_bridge.h"

#include <exception>

#include "app/dispatch.h"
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

std::string answer_page_request(App& app, std::string_view request_json) {
  json id;  // null until the request proves to carry one
  try {
    RequestDecoding decoded = decode_request(request_json);
    id = decoded.id;
    if (!decoded.request) return page_error_answer(id, decoded.request.error());
    auto answer = run_request(app, *decoded.request);
    if (!answer) return page_error_answer(id, answer.error());
    return encode(id, "ok", std::move(answer.value()));
  } catch (const std::exception& e) {
    return page_error_answer(id, e.what());
  }
}

void submit_page_request(App& app, CommandQueue& queue, std::string request,
                         std::function<void(std::string answer)> deliver) {
  const bool beside = runs_beside_queue(read_request_head(request).command);
  auto task = [&app, request = std::move(request), deliver = std::move(deliver)] {
    deliver(answer_page_request(app, request));
  };
  if (beside) {
    queue.post_beside(std::move(task));
  } else {
    queue.post(std::move(task));
  }
}

void measure_beside(App& app, CommandQueue& queue) {
  app.services.run_beside = [&queue](std::function<void()> task) { queue.post_beside(std::move(task)); };
}

}  // namespace nimbrel
