// The page in WebView2: the embedded assets served under http://nimbrel.localhost/, a script
// bridge over postMessage, commands on the command thread, answers posted back on the UI thread.
// Compiled only with the WebView2 SDK (WEBVIEW2_SDK_DIR).

#include <initguid.h>
// After initguid.h, so that the interface ids are defined here:
#include <WebView2.h>
#include <knownfolders.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <atomic>
#include <functional>
#include <string>
#include <utility>

#include "common/win32.h"
#include "app/page_bridge.h"
#include "shell/shell_win.h"
#include "app/url_check.h"

namespace nimbrel {
namespace {

/// A COM completion or event handler around a callable: the documented pattern without WRL.
/// The interface is a private base: the SDK's interfaces have no virtual destructor, so the only
/// pointer to one leaves through make() and the object ends itself in Release, never by delete.
template <typename Interface, typename... Args>
class Handler final : private Interface {
 public:
  using Fn = std::function<HRESULT(Args...)>;
  static Interface* make(const IID& iid, Fn fn) {
    return static_cast<Interface*>(new Handler(iid, std::move(fn)));
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_(args...); }

 private:
  Handler(const IID& iid, Fn fn) : iid_(iid), fn_(std::move(fn)) {}
  IID iid_;
  Fn fn_;
  std::atomic<ULONG> refs_{1};
};

// The page's global script interface, the same names as on Linux: requests go out as
// {id, cmd, args}; answers come back as JSON text the shell built, naming the id.
constexpr wchar_t kBridgeScript[] = LR"JS((() => {
  const pending = new Map();
  let lastId = 0;
  window.chrome.webview.addEventListener('message', (event) => {
    let answer;
    try { answer = JSON.parse(event.data); } catch (e) { return; }
    const entry = answer && pending.get(answer.id);
    if (!entry) return;
    pending.delete(answer.id);
    if ('err' in answer) entry.reject(answer.err); else entry.resolve(answer.ok);
  });
  function invoke(cmd, args) {
    const id = ++lastId;
    return new Promise((resolve, reject) => {
      pending.set(id, {resolve, reject});
      try {
        window.chrome.webview.postMessage(JSON.stringify({id, cmd, args: args === undefined ? {} : args}));
      } catch (e) {
        pending.delete(id);
        reject(String(e));
      }
    });
  }
  const api = Object.freeze({invoke});
  Object.defineProperty(window, 'nimbrel', {value: api, enumerable: true});
  Object.defineProperty(window, '__nimbrel_internal__', {value: api});
})();)JS";

struct EmbeddedAsset {
  const wchar_t* path;
  WORD id;
  const wchar_t* type;
};
// Resource ids of the web assets (see the GUI's resource script).
constexpr EmbeddedAsset kAssets[] = {{L"/index.html", 101, L"text/html; charset=utf-8"},
                                     {L"/main.js", 102, L"text/javascript; charset=utf-8"},
                                     {L"/styles.css", 103, L"text/css; charset=utf-8"},
                                     {L"/icon.png", 104, L"image/png"}};

struct Page {
  App* app = nullptr;
  CommandQueue* queue = nullptr;
  HWND window = nullptr;
  ICoreWebView2Environment* environment = nullptr;
  ICoreWebView2Controller* controller = nullptr;
  ICoreWebView2* view = nullptr;
};
Page g_page;

std::wstring resource_directory() {
  wchar_t* appdata = nullptr;
  std::wstring dir;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &appdata))) {
    dir = std::wstring(appdata) + L"\\Nimbrel\\WebView2";
  }
  CoTaskMemFree(appdata);
  return dir;
}

void serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
  ICoreWebView2WebResourceRequest* request = nullptr;
  if (FAILED(args->get_Request(&request))) return;
  LPWSTR uri = nullptr;
  request->get_Uri(&uri);
  std::wstring path = uri ? std::wstring(uri).substr(std::wstring(kPageOrigin).size()) : L"";
  CoTaskMemFree(uri);
  request->Release();
  const size_t query = path.find_first_of(L"?#");
  if (query != std::wstring::npos) path.resize(query);
  if (path.empty() || path == L"/") path = L"/index.html";

  ICoreWebView2WebResourceResponse* response = nullptr;
  for (const auto& asset : kAssets) {
    if (path != asset.path) continue;
    HMODULE module = GetModuleHandleW(nullptr);
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(asset.id), MAKEINTRESOURCEW(10) /* RT_RCDATA */);
    if (!found) break;
    const void* bytes = LockResource(LoadResource(module, found));
    IStream* stream = SHCreateMemStream(static_cast<const BYTE*>(bytes), SizeofResource(module, found));
    const std::wstring headers = std::wstring(L"Content-Type: ") + asset.type;
    g_page.environment->CreateWebResourceResponse(stream, 200, L"OK", headers.c_str(), &response);
    if (stream) stream->Release();
    break;
  }
  if (!response) g_page.environment->CreateWebResourceResponse(nullptr, 404, L"Not Found", L"", &response);
  if (response) {
    args->put_Response(response);
    response->Release();
  }
}

/// Takes a string the WebView2 API allocated, frees it, and gives it back as UTF-8.
std::string take_string(LPWSTR text) {
  std::string narrow = text ? win::narrow(text) : std::string();
  CoTaskMemFree(text);
  return narrow;
}

bool is_own_page(const std::string& uri) { return is_under_origin(uri, win::narrow(kPageOrigin)); }

void on_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
  LPWSTR source = nullptr;
  // Only our own page may run commands; anything that got into the view some other way may not.
  if (FAILED(args->get_Source(&source)) || !is_own_page(take_string(source))) return;
  LPWSTR text = nullptr;
  // Only strings are requests; anything else is not from our bridge script.
  if (FAILED(args->TryGetWebMessageAsString(&text)) || !text) return;
  std::string request = take_string(text);
  // The command runs on the command thread; the answer is posted back on the UI thread.
  g_page.queue->post([request = std::move(request)] {
    std::string answer = answer_page_request(*g_page.app, request);
    run_on_ui_thread(g_page.window, [answer = std::move(answer)] {
      if (g_page.view) g_page.view->PostWebMessageAsString(win::wide(answer).c_str());
    });
  });
}

HRESULT on_controller(HRESULT result, ICoreWebView2Controller* controller) {
  if (FAILED(result) || !controller) return result;
  g_page.controller = controller;
  controller->AddRef();
  controller->get_CoreWebView2(&g_page.view);
  resize_page(g_page.window);

  ICoreWebView2Settings* settings = nullptr;
  if (SUCCEEDED(g_page.view->get_Settings(&settings))) {
    settings->put_IsScriptEnabled(TRUE);
    settings->put_IsWebMessageEnabled(TRUE);
    settings->put_IsZoomControlEnabled(FALSE);
#ifndef NDEBUG
    settings->put_AreDevToolsEnabled(TRUE);
#else
    settings->put_AreDevToolsEnabled(FALSE);
#endif
    settings->Release();
  }
  g_page.view->AddScriptToExecuteOnDocumentCreated(kBridgeScript, nullptr);
  EventRegistrationToken token;
  g_page.view->add_WebMessageReceived(
      Handler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
              ICoreWebView2WebMessageReceivedEventArgs*>::make(
          IID_ICoreWebView2WebMessageReceivedEventHandler,
          [](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
            on_message(args);
            return S_OK;
          }),
      &token);
  // Everything the page can reach is its own origin; other addresses go through open_site.
  g_page.view->add_NavigationStarting(
      Handler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
              ICoreWebView2NavigationStartingEventArgs*>::make(
          IID_ICoreWebView2NavigationStartingEventHandler,
          [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            LPWSTR uri = nullptr;
            if (FAILED(args->get_Uri(&uri)) || !is_own_page(take_string(uri))) args->put_Cancel(TRUE);
            return S_OK;
          }),
      &token);
  g_page.view->add_NewWindowRequested(
      Handler<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
              ICoreWebView2NewWindowRequestedEventArgs*>::make(
          IID_ICoreWebView2NewWindowRequestedEventHandler,
          [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            args->put_Handled(TRUE);  // handled without a new window: window.open gives null
            return S_OK;
          }),
      &token);
  const std::wstring filter = std::wstring(kPageOrigin) + L"/*";
  g_page.view->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  g_page.view->add_WebResourceRequested(
      Handler<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
              ICoreWebView2WebResourceRequestedEventArgs*>::make(
          IID_ICoreWebView2WebResourceRequestedEventHandler,
          [](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
            serve(args);
            return S_OK;
          }),
      &token);
  g_page.view->Navigate((std::wstring(kPageOrigin) + L"/index.html").c_str());
  return S_OK;
}

HRESULT on_environment(HRESULT result, ICoreWebView2Environment* environment) {
  if (FAILED(result) || !environment) return result;
  g_page.environment = environment;
  environment->AddRef();
  return environment->CreateCoreWebView2Controller(
      g_page.window,
      Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
              ICoreWebView2Controller*>::make(IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                              on_controller));
}

}  // namespace

Status attach_page(HWND window, App& app, CommandQueue& queue) {
  g_page.app = &app;
  g_page.queue = &queue;
  g_page.window = window;
  // Local storage lives in this folder and stays between runs.
  const std::wstring data_dir = resource_directory();
  const HRESULT result = CreateCoreWebView2EnvironmentWithOptions(
      nullptr, data_dir.empty() ? nullptr : data_dir.c_str(), nullptr,
      Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
              ICoreWebView2Environment*>::make(IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                               on_environment));
  if (FAILED(result)) return Error{win::os_error_text(static_cast<unsigned long>(result))};
  return {};
}

void resize_page(HWND window) {
  if (!g_page.controller) return;
  RECT bounds;
  GetClientRect(window, &bounds);
  g_page.controller->put_Bounds(bounds);
}

}  // namespace nimbrel
