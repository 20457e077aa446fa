#include "app/page_bridge.h"

#include <cstdio>
#include <utility>

#include "app/request.h"
#include "app/url_check.h"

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

bool accept_page_message(App& app, std::string_view page_uri, std::string_view origin) {
  if (!page_uri.empty() && is_under_origin(page_uri, origin)) return true;
  const std::string line = kForeignMessageLine + std::string(page_uri);
  log_connection_line(app.services, line);
  std::fprintf(stderr, "nimbrel: %s\n", line.c_str());
  return false;
}

void measure_beside(App& app, CommandQueue& queue) {
  app.services.run_beside = [&queue](std::function<void()> task) {
    queue.post_beside(std::move(task));
  };
}

}  // namespace nimbrel
