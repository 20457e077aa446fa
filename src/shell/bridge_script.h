#pragma once
// The page's script interface, the same in both desktop shells: `window.nimbrel.invoke(cmd, args)`
// (and its twin `window.__nimbrel_internal__`) sends `{id, cmd, args}` to the shell and gives a
// promise of the answer's `ok` value, rejected with its `err` text. Only the way a message reaches
// the shell and its answer comes back differs; each shell names its own transport below.

#include <string>
#include <string_view>

namespace nimbrel {

/// The script a shell installs before any document. `transport` is a JavaScript function
/// expression: called once with `{settle, fail}`, it sets up what the host needs and returns
/// `post(request)`, which sends one request object. The answer for request `id` goes to
/// `settle(id, answer)` as a value (an answer naming another id rejects the call);
/// `fail(id, error)` rejects the call with `error`. Calls no longer waiting ignore both. A `post`
/// that throws rejects its call with the exception's text.
std::string bridge_script(std::string_view transport);

/// WebKitGTK: a message handler with reply; its promise brings the answer as a value the shell
/// built from JSON, so no answer text is ever evaluated as script.
inline constexpr char kWebKitTransport[] = R"JS(({settle, fail}) => {
  const handler = window.webkit.messageHandlers.nimbrel;
  return (request) => {
    handler.postMessage(request).then((answer) => settle(request.id, answer),
                                      (error) => fail(request.id, error));
  };
})JS";

/// WebView2: requests go out as JSON text; answers come back as JSON text on one message channel
/// and find their call by the id they carry. Text that is not JSON is ignored.
inline constexpr char kWebView2Transport[] = R"JS(({settle}) => {
  const webview = window.chrome.webview;
  webview.addEventListener('message', (event) => {
    let answer;
    try { answer = JSON.parse(event.data); } catch (e) { return; }
    if (answer !== null && typeof answer === 'object') settle(answer.id, answer);
  });
  return (request) => webview.postMessage(JSON.stringify(request));
})JS";

}  // namespace nimbrel
