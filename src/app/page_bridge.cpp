#include "app/page_bridge.h"

#include <utility>

#include "app/request.h"

namespace nimbrel {

std::string page_error_answer(const nlohmann::json& id, const std::string& text) {
  return error_answer(id, text, kPageAnswers);
}

std::string answer_page_request(App& app, std::string_view request_json) {
  return answer_request(app, decode_request(request_json), kPageAnswers);
}

void submit_page_request(App& app, CommandQueue& queue, std::string request,
                         std::function<void(std::string answer)> deliver) {
  submit_request(app, queue, request, kPageAnswers, std::move(deliver));
}

void measure_beside(App& app, CommandQueue& queue) {
  app.services.run_beside = [&queue](std::function<void()> task) {
    queue.post_beside(std::move(task));
  };
}

}  // namespace nimbrel
