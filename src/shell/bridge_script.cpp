#include "shell/bridge_script.h"

namespace nimbrel {
namespace {

// Everything before the transport: the calls waiting for an answer and how one ends.
constexpr std::string_view kHead = R"JS((() => {
  const pending = new Map();
  let lastId = 0;
  function take(id) {
    const call = pending.get(id);
    pending.delete(id);
    return call;
  }
  function settle(id, answer) {
    const call = take(id);
    if (!call) return;
    if (answer === null || typeof answer !== 'object' || answer.id !== id) {
      call.reject('bridge: answer does not match the request');
    } else if ('err' in answer) {
      call.reject(answer.err);
    } else {
      call.resolve(answer.ok);
    }
  }
  function fail(id, error) {
    const call = take(id);
    if (call) call.reject(error);
  }
  const post = ()JS";

// Everything after it: the interface the page sees, which the page cannot replace.
constexpr std::string_view kTail = R"JS()({settle, fail});
  function invoke(cmd, args) {
    const id = ++lastId;
    return new Promise((resolve, reject) => {
      pending.set(id, {resolve, reject});
      try {
        post({id, cmd, args: args === undefined ? {} : args});
      } catch (e) {
        fail(id, String(e));
      }
    });
  }
  const api = Object.freeze({invoke});
  Object.defineProperty(window, 'nimbrel', {value: api, enumerable: true});
  Object.defineProperty(window, '__nimbrel_internal__', {value: api});
})();)JS";

}  // namespace

std::string bridge_script(std::string_view transport) {
  std::string script;
  script.reserve(kHead.size() + transport.size() + kTail.size());
  script.append(kHead).append(transport).append(kTail);
  return script;
}

}  // namespace nimbrel
