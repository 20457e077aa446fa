#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "app/app.h"

namespace nimbrel {

/// Answers one request of the window's page, `{"id": ID, "cmd": NAME, "args": OBJECT}` as JSON
/// text, with `{"id": ID, "ok": VALUE}` or `{"id": ID, "err": TEXT}`. ID is echoed unchanged (null
/// when the request has none or is not an object). A request that is not such an object, a name
/// outside the command table and an argument error all answer with `err`. The answer is
/// ASCII-only JSON. Never throws.
std::string answer_page_request(App& app, std::string_view request_json);

/// The `err` answer for request `id`.
std::string page_error_answer(const nlohmann::json& id, const std::string& text);

}  // namespace nimbrel
