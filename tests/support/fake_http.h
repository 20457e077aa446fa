#pragma once
// A transport for unit tests: records every request and answers from a queue.

#include <deque>
#include <vector>

#include "net/http_client.h"

namespace nimbrel::testing {

struct FakeHttp {
  std::vector<HttpRequest> requests;
  std::deque<Result<HttpResponse>> answers;

  void answer(int status, std::string body,
              std::vector<std::pair<std::string, std::string>> headers = {}) {
    answers.push_back(HttpResponse{status, std::move(headers), std::move(body)});
  }
  void fail(std::string text) { answers.push_back(Error{std::move(text)}); }

  HttpTransport transport() {
    return [this](const HttpRequest& request) -> Result<HttpResponse> {
      requests.push_back(request);
      if (answers.empty()) return Error{"no answer queued"};
      auto next = std::move(answers.front());
      answers.pop_front();
      return next;
    };
  }
};

}  // namespace nimbrel::testing
