#include "app/cli_runner.h"

#include "app/dispatch.h"
#include "common/json_input.h"

namespace nimbrel {
namespace {

std::string encode(const char* key, nlohmann::ordered_json value) {
  nlohmann::ordered_json answer;
  answer[key] = std::move(value);
  return answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string error_line(const std::string& text) { return encode("err", text); }

}  // namespace

std::string run_cli_line(App& app, std::string_view line) {
  nlohmann::json request;
  try {
    request = parse_json_keeping_duplicates(line);
  } catch (const nlohmann::json::exception& e) {
    return error_line(std::string("invalid request: ") + e.what());
  }
  if (!request.is_object()) return error_line("invalid request: expected a JSON object");
  auto cmd = request.find("cmd");
  if (cmd == request.end() || !cmd->is_string()) {
    return error_line("invalid request: `cmd` must be a string");
  }
  const std::string name = cmd->get<std::string>();
  auto args = request.find("args");
  const nlohmann::json empty = nlohmann::json::object();
  const nlohmann::json& arg_object = (args == request.end() || args->is_null()) ? empty : *args;

  auto answer = dispatch(app, name, arg_object);
  if (!answer) return error_line(command_not_found_text(name));
  if (!*answer) return error_line(answer->error());
  return encode("ok", std::move(answer->value()));
}

}  // namespace nimbrel
