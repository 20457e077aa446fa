#include "app/page_bridge.h"

#include <exception>

#include "app/dispatch.h"
#include "common/json_input.h"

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
  return answer.dump(-1, ' ', true, json::error_handler_t::replace);
}

}  // namespace

std::string page_error_answer(const json& id, const std::string& text) {
  return encode(id, "err", text);
}

std::string answer_page_request(App& app, std::string_view request_json) {
  json id;  // null until the request proves to carry one
  try {
    json request;
    try {
      request = parse_json_keeping_duplicates(request_json);
    } catch (const json::exception&) {
      return page_error_answer(id, "malformed request: not JSON");
    }
    if (!request.is_object()) return page_error_answer(id, "malformed request: not an object");
    if (auto it = request.find("id"); it != request.end()) id = *it;
    auto cmd = request.find("cmd");
    if (cmd == request.end() || !cmd->is_string()) {
      return page_error_answer(id, "malformed request: `cmd` must be a string");
    }
    auto args = request.find("args");
    const json empty = json::object();
    const json& arg_object = (args == request.end() || args->is_null()) ? empty : *args;
    if (!arg_object.is_object()) {
      return page_error_answer(id, "malformed request: `args` must be an object");
    }
    const std::string name = cmd->get<std::string>();
    auto answer = dispatch(app, name, arg_object);
    if (!answer) return page_error_answer(id, command_not_found_text(name));
    if (!*answer) return page_error_answer(id, answer->error());
    return encode(id, "ok", std::move(answer->value()));
  } catch (const std::exception& e) {
    return page_error_answer(id, e.what());
  }
}

}  // namespace nimbrel
