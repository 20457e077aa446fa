#include "app/cli_runner.h"

#include <cstdio>

#include "app/request.h"
#include "engine/connection.h"

namespace nimbrel {

std::string run_cli_line(App& app, std::string_view line) {
  return answer_request(app, decode_request(line), kRunnerAnswers);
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
  submit_request(app, queue, line, kRunnerAnswers, std::move(deliver));
}

}  // namespace nimbrel
