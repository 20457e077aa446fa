#pragma once
// One bridge request as both front doors receive it: the window's page and the headless runner.

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "app/app.h"
#include "app/command_queue.h"
#include "app/commands.h"
#include "common/result.h"

namespace nimbrel {

struct BridgeRequest {
  std::string cmd;
  nlohmann::json args;  // always an object
};

/// A decoded request line. `id` is the request's "id" member when the text is an object (null
/// otherwise), so even a refused request can be answered by id.
struct RequestDecoding {
  nlohmann::json id;
  bool has_id = false;  // the text named an "id", even a null one
  Result<BridgeRequest> request;
};

/// Decodes `{"id": ID, "cmd": NAME, "args": OBJECT}`; "id" is optional, "args" may be missing or
/// null. A refusal carries the text the answer shows ("malformed request: ...").
RequestDecoding decode_request(std::string_view text);

/// Runs a decoded request through the command table; a name outside it answers with the
/// bridge's not-found text.
CommandResult run_request(App& app, const BridgeRequest& request);

/// Posts `task` for a decoded request: beside `queue`, in its lane (lane_of), when `beside` is
/// true and the request names a command that runs there, on the queue otherwise and for every
/// refused request, which is answered there with its error.
void post_for_request(CommandQueue& queue, const RequestDecoding& decoded, bool beside,
                      std::function<void()> task);

/// How a front door writes its answers and orders its requests.
struct AnswerForm {
  /// The answer leads with "id" even when the request had none (null then); otherwise only for a
  /// non-null id.
  bool always_id = false;
  /// Non-ASCII text is escaped, so the answer is safe wherever it travels.
  bool ascii_only = false;
  /// Only a request that names an "id" may run beside the queue: without one the caller can only
  /// match answers by their order, which must then hold.
  bool beside_needs_id = false;
};

/// The window's page: every answer carries its id, in ASCII.
inline constexpr AnswerForm kPageAnswers{true, true, false};
/// The headless runner: lines in order unless they carry an id.
inline constexpr AnswerForm kRunnerAnswers{false, false, true};

/// The `err` answer for request `id`.
std::string error_answer(const nlohmann::json& id, const std::string& text, AnswerForm form);

/// `{"id": ID, "ok": VALUE}` or `{"id": ID, "err": TEXT}` for a decoded request, written in
/// `form`; a refused request, a name outside the command table, an argument error and an
/// exception a command lets out all answer with `err`. Never throws.
std::string answer_request(App& app, const RequestDecoding& decoded, AnswerForm form);

/// Decodes `request` and answers it on `queue`, or beside it (post_for_request); `deliver`
/// receives the answer on the thread that ran it.
void submit_request(App& app, CommandQueue& queue, std::string_view request, AnswerForm form,
                    std::function<void(std::string answer)> deliver);

}  // namespace nimbrel
