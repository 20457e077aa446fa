// A stand-in for WebView2Loader.dll, for tests only: its environment, controller and view
// implement the SDK's interfaces, record every call the page makes, complete creation through
// the calling thread's message queue as the runtime does, and let the test raise the view's
// events. Nothing is displayed and no browser process exists.

#include <initguid.h>
// After initguid.h, so that the interface ids are defined here:
#include <WebView2.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/win/fake_webview2.h"

namespace nimbrel::testing {
namespace {

// Moved by the Counted member inside each fake, so creating or destroying a fake keeps it in step.
// A reset leaves it alone, since objects still held are still alive.
std::atomic<long> g_live{0};
// Handlers the page gave the fake and still held a reference to once the fake let go of them.
std::atomic<long> g_handlers_kept{0};

/// Lets go of a handler the page passed in; the page should hold no reference of its own by then.
template <typename Handler>
void let_go(Handler* handler) {
  // Release returns the references left after the fake's own is gone. A handler made with count 1
  // goes to 2 when the fake takes it and to 1 when the page lets go, so this call reaches 0 and
  // nothing is counted. If the page still holds its reference, 1 is left and the handler counts as
  // kept.
  if (handler->Release() != 0) ++g_handlers_kept;
}

// The state shared by all fakes: the call log and the outcomes of creation. The mutex guards the
// other three members, and the helpers that touch them take it themselves.
struct Recorder {
  std::mutex mutex;
  std::vector<std::wstring> calls;
  FakeWebView2Outcomes outcomes{S_OK, S_OK, S_OK};
  // False until a reset or the first look at the outcomes. Once true, the environment variable is
  // no longer read, so it cannot override what a test has set.
  bool configured = false;
};
Recorder& recorder() {
  static Recorder* r = new Recorder;  // never destroyed: objects may outlive the test's statics
  return *r;
}

// Takes the mutex itself. The mutex is not recursive, so a caller that already holds it would
// deadlock here.
void record(std::wstring line) {
  std::lock_guard lock(recorder().mutex);
  recorder().calls.push_back(std::move(line));
}

// Building a std::wstring from a null pointer is undefined, so null becomes visible text. The log
// can then show that the page passed null.
std::wstring text_of(const wchar_t* text) { return text ? text : L"(null)"; }

// COM hands out strings that the caller frees with CoTaskMemFree, so the copy must come from
// CoTaskMemAlloc and not from new. The extra element holds the terminator: 3 characters need (3 +
// 1) * 2 = 8 bytes. The result is null when the allocation fails.
LPWSTR task_string(const std::wstring& text) {
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (copy) std::copy(text.c_str(), text.c_str() + text.size() + 1, copy);
  return copy;
}

// What the loader reports when no runtime is installed.
const HRESULT kNoRuntime = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

// Returns a copy made under the lock, so a creation step works with one consistent set even if a
// reset follows. Without a reset, the first call fills the set from the environment: "controller"
// gives S_OK, S_OK and kNoRuntime.
FakeWebView2Outcomes current_outcomes() {
  Recorder& r = recorder();
  std::lock_guard lock(r.mutex);
  if (!r.configured) {
    // A program started on its own (not by a test): the environment says what fails.
    wchar_t step[32] = {};
    // The buffer starts zeroed, so an unset variable reads as empty text, matches none of the
    // three names and lets every step succeed.
    GetEnvironmentVariableW(FAKE_WEBVIEW2_FAIL_VARIABLE, step, 32);
    const std::wstring which = step;
    r.outcomes = {which == L"create" ? kNoRuntime : S_OK,
                  which == L"environment" ? kNoRuntime : S_OK,
                  which == L"controller" ? kNoRuntime : S_OK};
    // The choice is made once per process; changing the variable after this has no effect.
    r.configured = true;
  }
  return r.outcomes;
}

// Completions arrive later, through the creating thread's message loop.
constexpr UINT kCompleteMessage = WM_APP + 0x57;

// Runs one queued task. The message carries a heap-allocated function in lparam, and this
// procedure owns it from here on, so nobody else may delete it.
LRESULT CALLBACK completion_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kCompleteMessage) {
    auto* task = reinterpret_cast<std::function<void()>*>(lparam);
    (*task)();
    // Deleted after the call, because the lambda's captures live inside the function object while
    // it runs.
    delete task;
    return 0;
  }
  // The window's own creation messages come through here too. Answering them all with 0 would make
  // CreateWindowExW fail, as WM_NCCREATE must return TRUE.
  return DefWindowProcW(window, message, wparam, lparam);
}

// Queues a task instead of running it, so a page's completion handler is not entered from within
// the call that asked for it. Nothing happens until the thread owning the window pumps its
// messages, so a test has to run a message loop before it can see a completion.
void complete_later(std::function<void()> task) {
  // Initialised once, on the first call. The window belongs to the thread that made that call, and
  // its messages are dispatched there.
  static HWND target = [] {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = completion_proc;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"FakeWebView2Completions";
    RegisterClassW(&window_class);
    // HWND_MESSAGE makes a message-only window: it is not shown and receives no broadcasts, but it
    // can be posted to.
    return CreateWindowExW(0, window_class.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                           window_class.hInstance, nullptr);
  }();
  // The task must outlive this function, so it moves to the heap and its address travels in the
  // message. completion_proc turns it back into a pointer and deletes it.
  PostMessageW(target, kCompleteMessage, 0,
               reinterpret_cast<LPARAM>(new std::function<void()>(std::move(task))));
}

// Reference counting and QueryInterface for one interface. The SDK's interfaces have no virtual
// destructor: each fake inherits its interface privately and hands it out only through as().
struct Counted {
  // Held as a member by each fake, which ties the live count to the object's lifetime without a
  // common base class.
  Counted() { ++g_live; }
  ~Counted() { --g_live; }
  // An implicit copy would skip the increment above yet still decrement on destruction, putting
  // the live count out.
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;
  // Starts at 1 for whoever called new. That creator must release once, or hand this reference on
  // to the page.
  std::atomic<ULONG> refs{1};
};

// Goes first in each fake. QueryInterface knows IUnknown and the one named interface; for others
// it sets the result to null, as COM requires. as() adds no reference. Release deletes through the
// concrete class, so its destructor runs although the interface has no virtual one. Since counted_
// is the first member it is destroyed last, and the live count drops after the other members are
// gone. The macro ends in public access.
#define FAKE_UNKNOWN(Interface)                                                \
 public:                                                                       \
  Interface* as() { return this; }                                             \
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override { \
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_##Interface)) { \
      *out = static_cast<Interface*>(this);                                    \
      AddRef();                                                                \
      return S_OK;                                                             \
    }                                                                          \
    *out = nullptr;                                                            \
    return E_NOINTERFACE;                                                      \
  }                                                                            \
  ULONG STDMETHODCALLTYPE AddRef() override { return ++counted_.refs; }        \
  ULONG STDMETHODCALLTYPE Release() override {                                 \
    const ULONG left = --counted_.refs;                                        \
    if (left == 0) delete this;                                                \
    return left;                                                               \
  }                                                                            \
                                                                               \
 private:                                                                      \
  Counted counted_;                                                            \
                                                                               \
 public:

// Makes a wide literal: with name standing for Reload, FAKE_WIDE(#name) gives L"Reload". The
// second macro is there because ## does not expand its operands, so an argument that is itself a
// macro has to be expanded one step earlier.
#define FAKE_WIDE2(text) L##text
#define FAKE_WIDE(text) FAKE_WIDE2(text)

// A method the page has no business calling: recorded, and refused.
#define FAKE_UNUSED(name, params)                  \
  HRESULT STDMETHODCALLTYPE name params override { \
    record(FAKE_WIDE(#name));                      \
    return E_NOTIMPL;                              \
  }
// Covers both halves of an event: GotFocus yields add_GotFocus and remove_GotFocus. Each is logged
// under its full name and refused, and the token is not written.
#define FAKE_EVENT_UNUSED(name, Handler)                       \
  FAKE_UNUSED(add_##name, (Handler*, EventRegistrationToken*)) \
  FAKE_UNUSED(remove_##name, (EventRegistrationToken))

/// One handler registered for an event, kept (with a reference) until removed or reset.
template <typename Handler>
class EventSlot {
 public:
  // The call is logged before the pointers are checked, so a refused registration shows in the log
  // too. The reference taken here is given back by remove() or clear().
  HRESULT add(const wchar_t* name, Handler* handler, EventRegistrationToken* token) {
    record(std::wstring(L"add_") + name);
    if (!handler || !token) return E_POINTER;
    handler->AddRef();
    // Tokens start at 1, so a token still at zero matches no registration.
    token->value = ++next_;
    handlers_[token->value] = handler;
    return S_OK;
  }
  // A token that is not found still gives S_OK. This lets a page remove its handlers after Close
  // or a reset has already cleared them.
  HRESULT remove(const wchar_t* name, EventRegistrationToken token) {
    record(std::wstring(L"remove_") + name);
    auto it = handlers_.find(token.value);
    if (it == handlers_.end()) return S_OK;
    let_go(it->second);
    handlers_.erase(it);
    return S_OK;
  }
  // Calls the handlers in order of registration. S_FALSE means there was none. What the handlers
  // return is ignored, so S_OK says they were called and not that they succeeded.
  template <typename Sender, typename Args>
  HRESULT raise(Sender* sender, Args* args) {
    if (handlers_.empty()) return S_FALSE;
    // Copies: a handler may remove itself.
    std::vector<Handler*> current;
    // The extra reference keeps a handler alive through its own Invoke, even if it or an earlier
    // one is removed meanwhile. Handlers added during the round wait for the next one.
    for (auto& [token, handler] : handlers_) {
      handler->AddRef();
      current.push_back(handler);
    }
    for (Handler* handler : current) {
      handler->Invoke(sender, args);
      handler->Release();
    }
    return S_OK;
  }
  // Each release goes through let_go, so a handler the page still holds at this point is counted
  // as kept.
  void clear() {
    for (auto& [token, handler] : handlers_) let_go(handler);
    handlers_.clear();
  }
  ~EventSlot() { clear(); }

 private:
  // Ordered by token, which is the order of registration because tokens only grow.
  std::map<INT64, Handler*> handlers_;
  // Not set back by clear(), so an old token cannot match a handler registered later.
  INT64 next_ = 0;
};

// Each flag starts as TRUE, and reads and writes are both logged: put_IsStatusBarEnabled(FALSE)
// gives "put_IsStatusBarEnabled 0". The flags are only stored. Turning web messages off, for
// instance, does not stop the fake from raising them, so a test checks the log or the getter.
class FakeSettings final : private ICoreWebView2Settings {
  FAKE_UNKNOWN(ICoreWebView2Settings)
#define FAKE_FLAG(name)                                                          \
  HRESULT STDMETHODCALLTYPE get_##name(BOOL* value) override {                   \
    record(L"get_" FAKE_WIDE(#name));                                            \
    *value = name##_;                                                            \
    return S_OK;                                                                 \
  }                                                                              \
  HRESULT STDMETHODCALLTYPE put_##name(BOOL value) override {                    \
    record(std::wstring(L"put_" FAKE_WIDE(#name) L" ") + (value ? L"1" : L"0")); \
    name##_ = value;                                                             \
    return S_OK;                                                                 \
  }                                                                              \
                                                                                 \
 private:                                                                        \
  BOOL name##_ = TRUE;                                                           \
                                                                                 \
 public:
  FAKE_FLAG(IsScriptEnabled)
  FAKE_FLAG(IsWebMessageEnabled)
  FAKE_FLAG(AreDefaultScriptDialogsEnabled)
  FAKE_FLAG(IsStatusBarEnabled)
  FAKE_FLAG(AreDevToolsEnabled)
  FAKE_FLAG(AreDefaultContextMenusEnabled)
  FAKE_FLAG(AreHostObjectsAllowed)
  FAKE_FLAG(IsZoomControlEnabled)
  FAKE_FLAG(IsBuiltInErrorPageEnabled)
#undef FAKE_FLAG
};

// Carries one message to the handlers. The JSON form is not worked out from the text: it is what
// the caller passed, or "null" when that was a null pointer.
class FakeWebMessageArgs final : private ICoreWebView2WebMessageReceivedEventArgs {
  FAKE_UNKNOWN(ICoreWebView2WebMessageReceivedEventArgs)
  FakeWebMessageArgs(const wchar_t* source, const wchar_t* text, const wchar_t* json)
      : source_(text_of(source)),
        is_string_(text != nullptr),
        text_(text ? text : L""),
        json_(json ? json : L"null") {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* value) override {
    *value = task_string(source_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* value) override {
    *value = task_string(json_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* value) override {
    // As documented: a message that is not a string is an invalid argument here.
    *value = is_string_ ? task_string(text_) : nullptr;
    return is_string_ ? S_OK : E_INVALIDARG;
  }

 private:
  std::wstring source_;
  // Kept apart from text_ so that an empty string still counts as a string: L"" gives true and
  // S_OK, a null pointer gives false and E_INVALIDARG.
  bool is_string_;
  std::wstring text_;
  std::wstring json_;
};

// Carries the address to the handlers and their decision back: put_Cancel stores it, and the view
// reads it once they have all run. User-initiated and not redirected are fixed answers.
class FakeNavigationArgs final : private ICoreWebView2NavigationStartingEventArgs {
  FAKE_UNKNOWN(ICoreWebView2NavigationStartingEventArgs)
  explicit FakeNavigationArgs(const wchar_t* uri) : uri_(text_of(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = task_string(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
    *value = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) override {
    *value = FALSE;
    return S_OK;
  }
  FAKE_UNUSED(get_RequestHeaders, (ICoreWebView2HttpRequestHeaders**))
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override {
    *cancel = cancel_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    // The event's name goes in front, since the argument objects share one log with the view and
    // the controller.
    record(std::wstring(L"NavigationStarting.put_Cancel ") + (cancel ? L"1" : L"0"));
    cancel_ = cancel;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
    *id = 1;
    return S_OK;
  }

 private:
  std::wstring uri_;
  // A navigation goes ahead unless a handler says otherwise.
  BOOL cancel_ = FALSE;
};

class FakeNewWindowArgs final : private ICoreWebView2NewWindowRequestedEventArgs {
  FAKE_UNKNOWN(ICoreWebView2NewWindowRequestedEventArgs)
  explicit FakeNewWindowArgs(const wchar_t* uri) : uri_(text_of(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = task_string(uri_);
    return S_OK;
  }
  FAKE_UNUSED(put_NewWindow, (ICoreWebView2*))
  FAKE_UNUSED(get_NewWindow, (ICoreWebView2**))
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    record(std::wstring(L"NewWindowRequested.put_Handled ") + (handled ? L"1" : L"0"));
    // With several handlers the last value set wins, as each call overwrites the one before.
    handled_ = handled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
    *handled = handled_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
    *value = TRUE;
    return S_OK;
  }
  FAKE_UNUSED(GetDeferral, (ICoreWebView2Deferral**))
  FAKE_UNUSED(get_WindowFeatures, (ICoreWebView2WindowFeatures**))

 private:
  std::wstring uri_;
  BOOL handled_ = FALSE;
};

// The request a resource handler sees: its address and the fixed method GET. Headers and content
// are logged and refused.
class FakeRequest final : private ICoreWebView2WebResourceRequest {
  FAKE_UNKNOWN(ICoreWebView2WebResourceRequest)
  explicit FakeRequest(const wchar_t* uri) : uri_(text_of(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = task_string(uri_);
    return S_OK;
  }
  FAKE_UNUSED(put_Uri, (LPCWSTR))
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override {
    *method = task_string(L"GET");
    return S_OK;
  }
  FAKE_UNUSED(put_Method, (LPCWSTR))
  FAKE_UNUSED(get_Content, (IStream**))
  FAKE_UNUSED(put_Content, (IStream*))
  FAKE_UNUSED(get_Headers, (ICoreWebView2HttpRequestHeaders**))

 private:
  std::wstring uri_;
};

// Made by CreateWebResourceResponse and owned by the page until it releases it. The data members
// are public because the raise function reads them directly and gives the test pointers into them.
class FakeResponse final : private ICoreWebView2WebResourceResponse {
  FAKE_UNKNOWN(ICoreWebView2WebResourceResponse)
  FakeResponse(IStream* content, int status, const wchar_t* reason, const wchar_t* headers)
      : status_(status), reason_(text_of(reason)), headers_(text_of(headers)) {
    // Entered in the list so that find() can later recognise this object by its interface pointer.
    made().push_back(this);
    // Read at once, as the runtime does before the handler's stream could go.
    if (!content) return;
    unsigned char buffer[4096];
    ULONG read = 0;
    // Reads from the stream's current position, without rewinding, until a read fails or brings
    // nothing. A stream of 5000 bytes arrives as 4096 and then 904, and the third read ends the
    // loop.
    while (SUCCEEDED(content->Read(buffer, sizeof buffer, &read)) && read > 0) {
      bytes_.insert(bytes_.end(), buffer, buffer + read);
    }
  }
  // Without this, find() would walk over a pointer to a destroyed response.
  ~FakeResponse() { std::erase(made(), this); }
  /// The fake behind an interface pointer the page hands back, when this fake made it.
  static FakeResponse* find(ICoreWebView2WebResourceResponse* response) {
    // Compares addresses rather than casting, so an interface this fake did not make, or null,
    // gives null instead of a wrong cast.
    for (FakeResponse* candidate : made()) {
      if (candidate->as() == response) return candidate;
    }
    return nullptr;
  }
  FAKE_UNUSED(get_Content, (IStream**))
  FAKE_UNUSED(put_Content, (IStream*))
  FAKE_UNUSED(get_Headers, (ICoreWebView2HttpResponseHeaders**))
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) override {
    *status = status_;
    return S_OK;
  }
  FAKE_UNUSED(put_StatusCode, (int))
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason) override {
    *reason = task_string(reason_);
    return S_OK;
  }
  FAKE_UNUSED(put_ReasonPhrase, (LPCWSTR))

  static std::vector<FakeResponse*>& made() {
    static std::vector<FakeResponse*> responses;
    return responses;
  }

  // These stay unchanged after construction, as the setters of the interface are refused.
  int status_;
  std::wstring reason_;
  std::wstring headers_;
  std::vector<unsigned char> bytes_;
};

// Holds one reference to the request it makes and, once a handler has answered, one to the
// response. The object outlives the raise so that the test can still read the answer.
class FakeResourceArgs final : private ICoreWebView2WebResourceRequestedEventArgs {
  FAKE_UNKNOWN(ICoreWebView2WebResourceRequestedEventArgs)
  explicit FakeResourceArgs(const wchar_t* uri) : request_(new FakeRequest(uri)) {}
  ~FakeResourceArgs() {
    request_->as()->Release();
    if (response_) response_->as()->Release();
  }
  // The caller gets a reference of its own. If the page does not release it, the request stays in
  // the live count after the arguments are gone.
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
    *request = request_->as();
    (*request)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) override {
    *response = response_ ? response_->as() : nullptr;
    if (*response) (*response)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override;
  FAKE_UNUSED(GetDeferral, (ICoreWebView2Deferral**))
  HRESULT STDMETHODCALLTYPE
  get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
    *context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
    return S_OK;
  }
  // Adds no reference: the pointer is good while these arguments live and no other response
  // replaces it.
  FakeResponse* response() const { return response_; }

 private:
  FakeRequest* request_;
  FakeResponse* response_ = nullptr;
};

HRESULT FakeResourceArgs::put_Response(ICoreWebView2WebResourceResponse* response) {
  record(L"WebResourceRequested.put_Response");
  FakeResponse* fake = FakeResponse::find(response);
  if (!fake) return E_INVALIDARG;  // not made by CreateWebResourceResponse
  // Taken before the old one is released. If a handler sets the same response twice and this
  // object holds the last reference, the count goes 1, 2, 1; the other order would destroy it at
  // 0.
  response->AddRef();
  if (response_) response_->as()->Release();
  response_ = fake;
  return S_OK;
}

// The view logs what the page does and keeps its handlers in one slot per supported event. Nothing
// is raised by itself; the raise functions further down are driven by the test.
class FakeView final : private ICoreWebView2 {
  FAKE_UNKNOWN(ICoreWebView2)
  FakeView() : settings_(new FakeSettings) {}
  ~FakeView() {
    settings_->as()->Release();
    clear_handlers();
  }
  // Shared by the destructor, Close and the reset. The resource filters are left as they are.
  void clear_handlers() {
    navigation_starting_.clear();
    web_message_.clear();
    new_window_.clear();
    web_resource_.clear();
  }

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
    record(L"get_Settings");
    *settings = settings_->as();
    (*settings)->AddRef();
    return S_OK;
  }
  FAKE_UNUSED(get_Source, (LPWSTR*))
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    // Only logged: no NavigationStarting follows, so a test that wants one raises it separately.
    record(L"Navigate " + text_of(uri));
    return S_OK;
  }
  FAKE_UNUSED(NavigateToString, (LPCWSTR))
  HRESULT STDMETHODCALLTYPE
  add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                         EventRegistrationToken* token) override {
    return navigation_starting_.add(L"NavigationStarting", handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) override {
    return navigation_starting_.remove(L"NavigationStarting", token);
  }
  FAKE_EVENT_UNUSED(ContentLoading, ICoreWebView2ContentLoadingEventHandler)
  FAKE_EVENT_UNUSED(SourceChanged, ICoreWebView2SourceChangedEventHandler)
  FAKE_EVENT_UNUSED(HistoryChanged, ICoreWebView2HistoryChangedEventHandler)
  FAKE_EVENT_UNUSED(NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler)
  FAKE_EVENT_UNUSED(FrameNavigationStarting, ICoreWebView2NavigationStartingEventHandler)
  FAKE_EVENT_UNUSED(FrameNavigationCompleted, ICoreWebView2NavigationCompletedEventHandler)
  FAKE_EVENT_UNUSED(ScriptDialogOpening, ICoreWebView2ScriptDialogOpeningEventHandler)
  FAKE_EVENT_UNUSED(PermissionRequested, ICoreWebView2PermissionRequestedEventHandler)
  FAKE_EVENT_UNUSED(ProcessFailed, ICoreWebView2ProcessFailedEventHandler)
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script,
      ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    record(L"AddScriptToExecuteOnDocumentCreated " + text_of(script));
    if (handler) {
      // Holds the handler until the queued completion has run, since the page may release its own
      // reference as soon as this call returns.
      handler->AddRef();
      complete_later([handler] {
        // The script id is "1" for each script; the script itself is logged and not run.
        handler->Invoke(S_OK, L"1");
        let_go(handler);
      });
    }
    return S_OK;
  }
  FAKE_UNUSED(RemoveScriptToExecuteOnDocumentCreated, (LPCWSTR))
  FAKE_UNUSED(ExecuteScript, (LPCWSTR, ICoreWebView2ExecuteScriptCompletedHandler*))
  FAKE_UNUSED(CapturePreview, (COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT, IStream*,
                               ICoreWebView2CapturePreviewCompletedHandler*))
  FAKE_UNUSED(Reload, ())
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    record(L"PostWebMessageAsJson " + text_of(json));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override {
    record(L"PostWebMessageAsString " + text_of(text));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                         EventRegistrationToken* token) override {
    return web_message_.add(L"WebMessageReceived", handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) override {
    return web_message_.remove(L"WebMessageReceived", token);
  }
  FAKE_UNUSED(CallDevToolsProtocolMethod,
              (LPCWSTR, LPCWSTR, ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*))
  FAKE_UNUSED(get_BrowserProcessId, (UINT32*))
  FAKE_UNUSED(get_CanGoBack, (BOOL*))
  FAKE_UNUSED(get_CanGoForward, (BOOL*))
  FAKE_UNUSED(GoBack, ())
  FAKE_UNUSED(GoForward, ())
  FAKE_UNUSED(GetDevToolsProtocolEventReceiver,
              (LPCWSTR, ICoreWebView2DevToolsProtocolEventReceiver**))
  FAKE_UNUSED(Stop, ())
  HRESULT STDMETHODCALLTYPE
  add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                         EventRegistrationToken* token) override {
    return new_window_.add(L"NewWindowRequested", handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) override {
    return new_window_.remove(L"NewWindowRequested", token);
  }
  FAKE_EVENT_UNUSED(DocumentTitleChanged, ICoreWebView2DocumentTitleChangedEventHandler)
  FAKE_UNUSED(get_DocumentTitle, (LPWSTR*))
  FAKE_UNUSED(AddHostObjectToScript, (LPCWSTR, VARIANT*))
  FAKE_UNUSED(RemoveHostObjectFromScript, (LPCWSTR))
  FAKE_UNUSED(OpenDevToolsWindow, ())
  FAKE_EVENT_UNUSED(ContainsFullScreenElementChanged,
                    ICoreWebView2ContainsFullScreenElementChangedEventHandler)
  FAKE_UNUSED(get_ContainsFullScreenElement, (BOOL*))
  HRESULT STDMETHODCALLTYPE
  add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                           EventRegistrationToken* token) override {
    return web_resource_.add(L"WebResourceRequested", handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken token) override {
    return web_resource_.remove(L"WebResourceRequested", token);
  }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(
      const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    // The context is logged as its number but plays no part in matching, which goes by the address
    // alone.
    record(L"AddWebResourceRequestedFilter " + text_of(uri) + L" " + std::to_wstring(context));
    if (uri) filters_.push_back(uri);
    return S_OK;
  }
  FAKE_UNUSED(RemoveWebResourceRequestedFilter,
              (const LPCWSTR, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT))
  FAKE_EVENT_UNUSED(WindowCloseRequested, ICoreWebView2WindowCloseRequestedEventHandler)

  HRESULT raise_web_message(const wchar_t* source, const wchar_t* text, const wchar_t* json) {
    // The arguments start with this function's reference, given back after the raise. A handler
    // that keeps them keeps them alive, and they show in the live count.
    auto* args = new FakeWebMessageArgs(source, text, json);
    const HRESULT result = web_message_.raise(as(), args->as());
    args->as()->Release();
    return result;
  }
  HRESULT raise_navigation_starting(const wchar_t* uri, BOOL* cancelled) {
    auto* args = new FakeNavigationArgs(uri);
    const HRESULT result = navigation_starting_.raise(as(), args->as());
    // Read before the release, which may destroy the arguments. The caller's pointer must not be
    // null, as it is written even when no handler is registered; it then receives FALSE.
    args->as()->get_Cancel(cancelled);
    args->as()->Release();
    return result;
  }
  HRESULT raise_new_window(const wchar_t* uri, BOOL* handled) {
    auto* args = new FakeNewWindowArgs(uri);
    const HRESULT result = new_window_.raise(as(), args->as());
    args->as()->get_Handled(handled);
    args->as()->Release();
    return result;
  }
  bool filtered(const std::wstring& uri) const {
    for (const auto& filter : filters_) {
      // The documented wildcard: "*" matches any run of characters.
      const size_t star = filter.find(L'*');
      if (star == std::wstring::npos
              ? uri == filter
              : uri.compare(0, star, filter, 0, star) == 0 && star == filter.size() - 1)
        return true;
    }
    return false;
  }
  // A filtered-out request gives S_FALSE and leaves kept untouched. Otherwise the caller receives
  // the arguments with their one reference and must release them, also when S_FALSE comes back
  // because no handler is registered.
  HRESULT raise_web_resource(const wchar_t* uri, FakeResourceArgs** kept) {
    if (!uri || !filtered(uri)) return S_FALSE;
    auto* args = new FakeResourceArgs(uri);
    const HRESULT result = web_resource_.raise(as(), args->as());
    *kept = args;
    return result;
  }

 private:
  FakeSettings* settings_;
  std::vector<std::wstring> filters_;
  EventSlot<ICoreWebView2NavigationStartingEventHandler> navigation_starting_;
  EventSlot<ICoreWebView2WebMessageReceivedEventHandler> web_message_;
  EventSlot<ICoreWebView2NewWindowRequestedEventHandler> new_window_;
  EventSlot<ICoreWebView2WebResourceRequestedEventHandler> web_resource_;
};

// The view the test raises events on: the one the latest controller made.
FakeView* g_view = nullptr;

class FakeController final : private ICoreWebView2Controller {
  FAKE_UNKNOWN(ICoreWebView2Controller)
  FakeController() : view_(new FakeView) { g_view = view_; }
  // A newer controller may have put its own view in g_view, so it is cleared only when it still
  // points to this one. The view itself may live on if the page holds a reference, but the raise
  // functions no longer reach it.
  ~FakeController() {
    if (g_view == view_) g_view = nullptr;
    view_->as()->Release();
  }
  FAKE_UNUSED(get_IsVisible, (BOOL*))
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
    record(std::wstring(L"put_IsVisible ") + (visible ? L"1" : L"0"));
    return S_OK;
  }
  // Not logged, unlike put_Bounds; gives the last rectangle set, or zeros before the first.
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override {
    *bounds = bounds_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    record(L"put_Bounds " + std::to_wstring(bounds.left) + L" " + std::to_wstring(bounds.top) +
           L" " + std::to_wstring(bounds.right) + L" " + std::to_wstring(bounds.bottom));
    bounds_ = bounds;
    return S_OK;
  }
  FAKE_UNUSED(get_ZoomFactor, (double*))
  FAKE_UNUSED(put_ZoomFactor, (double))
  FAKE_EVENT_UNUSED(ZoomFactorChanged, ICoreWebView2ZoomFactorChangedEventHandler)
  FAKE_UNUSED(SetBoundsAndZoomFactor, (RECT, double))
  FAKE_UNUSED(MoveFocus, (COREWEBVIEW2_MOVE_FOCUS_REASON))
  FAKE_EVENT_UNUSED(MoveFocusRequested, ICoreWebView2MoveFocusRequestedEventHandler)
  FAKE_EVENT_UNUSED(GotFocus, ICoreWebView2FocusChangedEventHandler)
  FAKE_EVENT_UNUSED(LostFocus, ICoreWebView2FocusChangedEventHandler)
  FAKE_EVENT_UNUSED(AcceleratorKeyPressed, ICoreWebView2AcceleratorKeyPressedEventHandler)
  FAKE_UNUSED(get_ParentWindow, (HWND*))
  FAKE_UNUSED(put_ParentWindow, (HWND))
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    record(L"NotifyParentWindowPositionChanged");
    return S_OK;
  }
  // The view stays reachable until the controller is released. Events raised in between find no
  // handlers and give S_FALSE; after that release they give E_UNEXPECTED.
  HRESULT STDMETHODCALLTYPE Close() override {
    record(L"Close");
    // As the runtime: the view's handlers go with the browser process.
    view_->clear_handlers();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override {
    record(L"get_CoreWebView2");
    *view = view_->as();
    (*view)->AddRef();
    return S_OK;
  }

 private:
  FakeView* view_;
  RECT bounds_{};
};

class FakeEnvironment final : private ICoreWebView2Environment {
  FAKE_UNKNOWN(ICoreWebView2Environment)
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    // Logs whether the parent is a real window instead of its handle, whose value changes from run
    // to run. The check affects the log alone; creation goes on either way.
    record(std::wstring(L"CreateCoreWebView2Controller ") +
           (IsWindow(parent) ? L"window" : L"no-window"));
    if (!handler) return E_POINTER;
    // Fixed when the call is made, so a reset before the completion runs does not change how this
    // creation ends.
    const HRESULT outcome = current_outcomes().controller;
    handler->AddRef();
    complete_later([handler, outcome] {
      if (FAILED(outcome)) {
        handler->Invoke(outcome, nullptr);
      } else {
        auto* controller = new FakeController;
        handler->Invoke(S_OK, controller->as());
        // Drops the fake's reference. Unless the handler took its own during Invoke, this destroys
        // the controller and with it the current view.
        controller->as()->Release();
      }
      let_go(handler);
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                            ICoreWebView2WebResourceResponse** response) override {
    // The new response's first reference passes to the page, which must release it even after
    // put_Response, since that takes another.
    record(L"CreateWebResourceResponse " + std::to_wstring(status));
    *response = (new FakeResponse(content, status, reason, headers))->as();
    return S_OK;
  }
  FAKE_UNUSED(get_BrowserVersionString, (LPWSTR*))
  FAKE_EVENT_UNUSED(NewBrowserVersionAvailable, ICoreWebView2NewBrowserVersionAvailableEventHandler)
};

// The arguments of the last resource request, held so that the texts and bytes given to the test
// stay in place. While held, they and their request and response count as live objects: three when
// a handler answered.
FakeResourceArgs* g_last_resource = nullptr;

}  // namespace
}  // namespace nimbrel::testing

// The loader's own export, in the global namespace where WebView2.h declares it.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions*,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  using namespace nimbrel::testing;
  // Logged before any outcome is looked at, so a failing attempt appears too. The options argument
  // is ignored.
  record(L"CreateCoreWebView2EnvironmentWithOptions " + text_of(browser_folder) + L" " +
         text_of(user_data_folder));
  const FakeWebView2Outcomes outcomes = current_outcomes();
  // This failure is returned at once: the handler is neither referenced nor called, and it is not
  // even checked for null. An environment failure instead returns S_OK here and reaches the
  // handler later.
  if (FAILED(outcomes.create)) return outcomes.create;
  if (!handler) return E_POINTER;
  handler->AddRef();
  const HRESULT outcome = outcomes.environment;
  complete_later([handler, outcome] {
    if (FAILED(outcome)) {
      handler->Invoke(outcome, nullptr);
    } else {
      auto* environment = new FakeEnvironment;
      handler->Invoke(S_OK, environment->as());
      // As with the controller, the page must have taken its own reference during Invoke to keep
      // the environment.
      environment->as()->Release();
    }
    let_go(handler);
  });
  return S_OK;
}

namespace nimbrel::testing {

// Sets the state for the next test. Completions already queued are not withdrawn, and the live
// count carries on.
FAKE_WEBVIEW2_API void fake_webview2_reset(FakeWebView2Outcomes outcomes) {
  // Must come before the kept count is zeroed, because clearing may add to it, and those handlers
  // belong to the run that is ending.
  if (g_view) g_view->clear_handlers();
  if (g_last_resource) {
    g_last_resource->as()->Release();
    g_last_resource = nullptr;
  }
  g_handlers_kept = 0;
  Recorder& r = recorder();
  // Locked only after the releases above: they can run the page's code, and a logged call from
  // there would need this mutex.
  std::lock_guard lock(r.mutex);
  r.calls.clear();
  r.outcomes = outcomes;
  r.configured = true;
}

FAKE_WEBVIEW2_API size_t fake_webview2_call_count() {
  std::lock_guard lock(recorder().mutex);
  return recorder().calls.size();
}

// An index past the end gives null, so a test can walk the log until it meets null.
FAKE_WEBVIEW2_API const wchar_t* fake_webview2_call(size_t index) {
  std::lock_guard lock(recorder().mutex);
  return index < recorder().calls.size() ? recorder().calls[index].c_str() : nullptr;
}

FAKE_WEBVIEW2_API long fake_webview2_live_objects() { return g_live; }

FAKE_WEBVIEW2_API long fake_webview2_handlers_kept() { return g_handlers_kept; }

FAKE_WEBVIEW2_API HRESULT fake_webview2_raise_web_message(const wchar_t* source,
                                                          const wchar_t* text,
                                                          const wchar_t* json) {
  // E_UNEXPECTED means no controller is alive, which a test can tell from S_FALSE, where a view
  // exists but nobody listens.
  return g_view ? g_view->raise_web_message(source, text, json) : E_UNEXPECTED;
}

FAKE_WEBVIEW2_API HRESULT fake_webview2_raise_navigation_starting(const wchar_t* uri,
                                                                  BOOL* cancelled) {
  return g_view ? g_view->raise_navigation_starting(uri, cancelled) : E_UNEXPECTED;
}

FAKE_WEBVIEW2_API HRESULT fake_webview2_raise_new_window_requested(const wchar_t* uri,
                                                                   BOOL* handled) {
  return g_view ? g_view->raise_new_window(uri, handled) : E_UNEXPECTED;
}

FAKE_WEBVIEW2_API HRESULT
fake_webview2_raise_web_resource_requested(const wchar_t* uri, FakeWebView2Response* response) {
  if (!g_view) return E_UNEXPECTED;
  // Ends the life of the texts and bytes from the previous call. The pointer must also be cleared,
  // because a filtered-out request does not write it, and the check below would otherwise find the
  // old arguments.
  if (g_last_resource) {
    g_last_resource->as()->Release();
    g_last_resource = nullptr;
  }
  *response = {};
  const HRESULT result = g_view->raise_web_resource(uri, &g_last_resource);
  // Without a response the result keeps its zeros: status 0, null pointers and size 0.
  if (g_last_resource && g_last_resource->response()) {
    // The pointers handed out lead into this object, which the arguments in g_last_resource keep
    // alive even after the page has released it.
    const FakeResponse* made = g_last_resource->response();
    *response = {made->status_, made->reason_.c_str(), made->headers_.c_str(), made->bytes_.data(),
                 made->bytes_.size()};
  }
  return result;
}

}  // namespace nimbrel::testing
