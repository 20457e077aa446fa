#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "app/app.h"
#include "app/command_queue.h"

namespace nimbrel {

/// Answers one request of the window's page, `{"id": ID, "cmd": NAME, "args": OBJECT}` as JSON
/// text, with `{"id": ID, "ok": VALUE}` or `{"id": ID, "err": TEXT}`. ID is echoed unchanged (null
/// when the request has none or is not an object). A request that is not such an object, a name
/// outside the command table and an argument error all answer with `err`. The answer is
/// ASCII-only JSON. Never throws.
std::string answer_page_request(App& app, std::string_view request_json);

/// Answers a page request on `queue`, or beside it for a command that runs there
/// (runs_beside_queue); `deliver` receives the answer on the thread that ran it. Answers carry
/// their request's id, so they may come in any order.
void submit_page_request(App& app, CommandQueue& queue, std::string request,
                         std::function<void(std::string answer)> deliver);

/// Lets the status poll measure latency beside `queue` (EngineHost::run_beside). `queue` must
/// go away before `app`.
void measure_beside(App& app, CommandQueue& queue);

/// The one rule both shells apply to a message posted to the bridge: only the page under
/// `origin` is heard. A message from any other page (or one whose page cannot be told, `page_uri`
/// empty) is dropped: it gets no answer, and a line naming the page goes to the connection log
/// and to standard error. True when the message is to be answered.
bool accept_page_message(App& app, std::string_view page_uri, std::string_view origin);

/// The start of the log line for a dropped message; the page's address follows.
inline constexpr char kForeignMessageLine[] =
    "bridge: dropped a message from a page that is not ours: ";

/// The `err` answer for request `id`.
std::string page_error_answer(const nlohmann::json& id, const std::string& text);

}  // namespace nimbrel
