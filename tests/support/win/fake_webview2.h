#pragma once
// The test's handle on the fake WebView2Loader.dll: it sets how creation goes, reads the calls the
// page made, and raises the view's events the way the runtime would.

#include <windows.h>

#include <cstddef>

#ifdef FAKE_WEBVIEW2_BUILDING
#define FAKE_WEBVIEW2_API extern "C" __declspec(dllexport)
#else
#define FAKE_WEBVIEW2_API extern "C" __declspec(dllimport)
#endif

/// The environment variable a program started on its own reads when no test called
/// fake_webview2_reset: "create", "environment" or "controller" names the step that fails with
/// what the loader reports for a missing runtime.
#define FAKE_WEBVIEW2_FAIL_VARIABLE L"NIMBREL_FAKE_WEBVIEW2_FAIL"

// Plain C names in the DLL's exports; the namespace only groups them with the other fakes.
namespace nimbrel::testing {

/// How each creation step ends: S_OK, or the failure it reports. `create` is the loader
/// function's own result; `environment` and `controller` arrive with their completions.
struct FakeWebView2Outcomes {
  HRESULT create;
  HRESULT environment;
  HRESULT controller;
};

/// Forgets every call and event handler (objects still held stay alive until released) and sets
/// the outcomes of the next creation.
FAKE_WEBVIEW2_API void fake_webview2_reset(FakeWebView2Outcomes outcomes);

/// The calls made since the reset, in order, one line each: the method's name, then its
/// arguments separated by single spaces ("put_Bounds 0 0 400 528").
FAKE_WEBVIEW2_API size_t fake_webview2_call_count();
/// Valid until the next reset.
FAKE_WEBVIEW2_API const wchar_t* fake_webview2_call(size_t index);

/// Fake objects not yet released: 0 once the page has let go of everything.
FAKE_WEBVIEW2_API long fake_webview2_live_objects();

/// Since the reset: completion and event handlers the page passed in and still held a
/// reference to when the fake released its own (the page leaking them).
FAKE_WEBVIEW2_API long fake_webview2_handlers_kept();

/// The page's web message: `source` is the sending document's address; `text` the string the
/// page posted, or null for a message that is not a string (then `json` is its JSON form).
/// S_FALSE when no handler is registered.
FAKE_WEBVIEW2_API HRESULT fake_webview2_raise_web_message(const wchar_t* source,
                                                          const wchar_t* text, const wchar_t* json);

/// A navigation of the top-level document to `uri`; `cancelled` tells whether a handler cancelled
/// it.
FAKE_WEBVIEW2_API HRESULT fake_webview2_raise_navigation_starting(const wchar_t* uri,
                                                                  BOOL* cancelled);

/// window.open or a link with a target: `handled` is true when a handler refused the new window.
FAKE_WEBVIEW2_API HRESULT fake_webview2_raise_new_window_requested(const wchar_t* uri,
                                                                   BOOL* handled);

/// The response a handler gave to a resource request; `status` 0 when none was set.
struct FakeWebView2Response {
  int status;
  const wchar_t* reason;
  const wchar_t* headers;
  const unsigned char* content;
  size_t size;
};

/// A request of the page for `uri`, raised only when it matches a filter the page added (S_FALSE
/// otherwise). The response's texts and bytes stay valid until the next such call or a reset.
FAKE_WEBVIEW2_API HRESULT
fake_webview2_raise_web_resource_requested(const wchar_t* uri, FakeWebView2Response* response);

}  // namespace nimbrel::testing
