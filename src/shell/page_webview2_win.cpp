// The page in WebView2: the embedded assets served under http://nimbrel.localhost/, a script
// bridge over postMessage, commands on the command thread, answers posted back on the UI thread.
// Compiled only with the WebView2 SDK (WEBVIEW2_SDK_DIR).

#include <initguid.h>
// After initguid.h, so that the interface ids are defined here:
#include <WebView2.h>
#include <knownfolders.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <utility>

#include "app/page_bridge.h"
#include "app/url_check.h"
#include "common/win32.h"
#include "nimbrel/build_config.h"
#include "shell/bridge_script.h"
#include "shell/page_assets.h"
#include "shell/shell_win.h"

namespace nimbrel {
namespace {

/// One reference to a COM object, released at the end of the owner's life.
template <typename T>
class Ref {
 public:
  explicit Ref(T* object) : object_(object) {}
  ~Ref() {
    if (object_) object_->Release();
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  T* get() const { return object_; }

 private:
  T* object_;
};

/// A COM completion or event handler around a callable: the documented pattern without WRL.
/// The interface is a private base: the SDK's interfaces have no virtual destructor, so the only
/// pointer to one leaves through make() and the object ends itself in Release, never by delete.
/// make()'s reference is the caller's; whoever keeps the handler (the runtime) takes its own.
template <typename Interface, typename... Args>
class Handler final : private Interface {
 public:
  using Fn = std::function<HRESULT(Args...)>;
  static Ref<Interface> make(const IID& iid, Fn fn) {
    return Ref<Interface>(static_cast<Interface*>(new Handler(iid, std::move(fn))));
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

struct Page {
  App* app = nullptr;
  CommandQueue* queue = nullptr;
  HWND window = nullptr;
  PageFailed failed;
  ICoreWebView2Environment* environment = nullptr;
  ICoreWebView2Controller* controller = nullptr;
  ICoreWebView2* view = nullptr;
};
// The one page; touched on the UI thread only.
Page g_page;

template <typename T>
void release(T*& object) {
  if (object) object->Release();
  object = nullptr;
}

/// What the user reads when the runtime is missing or refuses to start the view.
std::string page_unavailable_text(HRESULT result) {
  return std::string(kPageUnavailablePrefix) +
         win::os_error_text(static_cast<unsigned long>(result));
}

/// The view's own data (local storage among it), kept between runs: the per-user local
/// application data folder joined with the application identifier.
Result<std::wstring> user_data_folder() {
  wchar_t* local = nullptr;
  const HRESULT result = SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local);
  std::wstring folder = SUCCEEDED(result) && local ? std::wstring(local) : std::wstring();
  CoTaskMemFree(local);  // documented: freed even on failure
  if (FAILED(result)) return Error{win::os_error_text(static_cast<unsigned long>(result))};
  return folder + L"\\" + win::wide(build_config::kAppId);
}

/// Takes a string the WebView2 API allocated, frees it, and gives it back as UTF-8.
std::string take_string(LPWSTR text) {
  std::string narrow = text ? win::narrow(text) : std::string();
  CoTaskMemFree(text);
  return narrow;
}

bool is_own_page(const std::string& uri) { return is_under_origin(uri, win::narrow(kPageOrigin)); }

/// The asset's path inside the origin, without query or fragment; empty when `uri` is elsewhere.
std::wstring asset_path(const std::wstring& uri) {
  const std::wstring origin = kPageOrigin;
  if (uri.size() <= origin.size() || uri.compare(0, origin.size(), origin) != 0 ||
      uri[origin.size()] != L'/')
    return {};
  std::wstring path = uri.substr(origin.size());
  path.resize(std::min(path.size(), path.find_first_of(L"?#")));
  return path;
}

/// The asset's type as WebView2 is told it: text says it is UTF-8.
std::wstring content_type(const WebAsset& asset) {
  std::wstring type = win::wide(asset.mime);
  if (type.starts_with(L"text/")) type += L"; charset=utf-8";
  return type;
}

ICoreWebView2WebResourceResponse* asset_response(const std::wstring& path) {
  const WebAsset* asset = find_web_asset(win::narrow(path));
  if (!asset) return nullptr;
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(asset->resource_id),
                              MAKEINTRESOURCEW(10) /* RT_RCDATA */);
  if (!found) return nullptr;
  const void* bytes = LockResource(LoadResource(module, found));
  IStream* stream =
      SHCreateMemStream(static_cast<const BYTE*>(bytes), SizeofResource(module, found));
  if (!stream) return nullptr;
  const std::wstring headers = L"Content-Type: " + content_type(*asset);
  ICoreWebView2WebResourceResponse* response = nullptr;
  g_page.environment->CreateWebResourceResponse(stream, 200, L"OK", headers.c_str(), &response);
  stream->Release();
  return response;
}

void serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
  ICoreWebView2WebResourceRequest* request = nullptr;
  if (!g_page.environment || FAILED(args->get_Request(&request)) || !request) return;
  LPWSTR uri = nullptr;
  const HRESULT got = request->get_Uri(&uri);
  request->Release();
  const std::wstring address = SUCCEEDED(got) && uri ? uri : L"";
  CoTaskMemFree(uri);

  ICoreWebView2WebResourceResponse* response = asset_response(asset_path(address));
  if (!response)
    g_page.environment->CreateWebResourceResponse(nullptr, 404, L"Not Found", L"", &response);
  if (response) {
    args->put_Response(response);
    response->Release();
  }
}

/// Runs one request of the page on the command thread and posts the answer back to the page on
/// the UI thread, so answers leave in the order the requests came.
void answer_later(std::function<std::string(App&)> answer) {
  App& app = *g_page.app;
  HWND window = g_page.window;
  g_page.queue->post([&app, window, answer = std::move(answer)] {
    run_on_ui_thread(window, [text = answer(app)] {
      if (g_page.view) g_page.view->PostWebMessageAsString(win::wide(text).c_str());
    });
  });
}

void on_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
  LPWSTR source = nullptr;
  // Only our own page may run commands; anything that got into the view some other way may not.
  if (FAILED(args->get_Source(&source)) || !is_own_page(take_string(source))) return;
  LPWSTR text = nullptr;
  if (FAILED(args->TryGetWebMessageAsString(&text)) || !text) {
    CoTaskMemFree(text);
    // The bridge script posts strings only; a posted object is malformed all the same.
    answer_later(
        [](App&) { return page_error_answer(nullptr, "malformed request: not a string"); });
    return;
  }
  // A probe runs beside the queue; its answer is matched by its id.
  submit_page_request(*g_page.app, *g_page.queue, take_string(text),
                      [window = g_page.window](std::string answer) {
                        run_on_ui_thread(window, [answer = std::move(answer)] {
                          if (g_page.view) g_page.view->PostWebMessageAsString(win::wide(answer).c_str());
                        });
                      });
}

/// The view's settings: script and messages on, zoom keys off, developer tools in debug builds.
void configure(ICoreWebView2* view) {
  ICoreWebView2Settings* settings = nullptr;
  if (FAILED(view->get_Settings(&settings)) || !settings) return;
  settings->put_IsScriptEnabled(TRUE);
  settings->put_IsWebMessageEnabled(TRUE);
  settings->put_IsZoomControlEnabled(FALSE);
  settings->put_AreHostObjectsAllowed(FALSE);
#ifndef NDEBUG
  settings->put_AreDevToolsEnabled(TRUE);
#else
  settings->put_AreDevToolsEnabled(FALSE);
#endif
  settings->Release();
}

template <typename Interface, typename Args>
Ref<Interface> event_handler(const IID& iid, void (*handle)(Args*)) {
  return Handler<Interface, ICoreWebView2*, Args*>::make(iid, [handle](ICoreWebView2*, Args* args) {
    if (args) handle(args);
    return S_OK;
  });
}

void on_navigation(ICoreWebView2NavigationStartingEventArgs* args) {
  // Everything the page can reach is its own origin; other addresses go through open_site.
  LPWSTR uri = nullptr;
  if (FAILED(args->get_Uri(&uri)) || !is_own_page(take_string(uri))) args->put_Cancel(TRUE);
}

void on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args) {
  args->put_Handled(TRUE);  // handled without a new window: window.open gives null
}

void fail(HRESULT result) {
  PageFailed failed = g_page.failed;
  close_page();
  if (failed) failed(page_unavailable_text(result));
}

HRESULT on_controller(HRESULT result, ICoreWebView2Controller* controller) {
  if (SUCCEEDED(result) && !controller) result = E_POINTER;
  if (FAILED(result)) {
    fail(result);
    return S_OK;
  }
  g_page.controller = controller;
  controller->AddRef();
  if (FAILED(result = controller->get_CoreWebView2(&g_page.view)) || !g_page.view) {
    fail(FAILED(result) ? result : E_POINTER);
    return S_OK;
  }
  resize_page(g_page.window);
  ICoreWebView2* view = g_page.view;
  configure(view);
  // Before any document: every page load gets the bridge first.
  view->AddScriptToExecuteOnDocumentCreated(win::wide(bridge_script(kWebView2Transport)).c_str(),
                                            nullptr);
  EventRegistrationToken token;
  view->add_WebMessageReceived(event_handler<ICoreWebView2WebMessageReceivedEventHandler>(
                                   IID_ICoreWebView2WebMessageReceivedEventHandler, on_message)
                                   .get(),
                               &token);
  view->add_NavigationStarting(event_handler<ICoreWebView2NavigationStartingEventHandler>(
                                   IID_ICoreWebView2NavigationStartingEventHandler, on_navigation)
                                   .get(),
                               &token);
  view->add_NewWindowRequested(event_handler<ICoreWebView2NewWindowRequestedEventHandler>(
                                   IID_ICoreWebView2NewWindowRequestedEventHandler, on_new_window)
                                   .get(),
                               &token);
  const std::wstring filter = std::wstring(kPageOrigin) + L"/*";
  view->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  view->add_WebResourceRequested(event_handler<ICoreWebView2WebResourceRequestedEventHandler>(
                                     IID_ICoreWebView2WebResourceRequestedEventHandler, serve)
                                     .get(),
                                 &token);
  view->Navigate((std::wstring(kPageOrigin) + L"/index.html").c_str());
  return S_OK;
}

HRESULT on_environment(HRESULT result, ICoreWebView2Environment* environment) {
  if (SUCCEEDED(result) && !environment) result = E_POINTER;
  if (SUCCEEDED(result)) {
    g_page.environment = environment;
    environment->AddRef();
    result = environment->CreateCoreWebView2Controller(
        g_page.window,
        Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                ICoreWebView2Controller*>::
            make(IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, on_controller)
                .get());
  }
  if (FAILED(result)) fail(result);
  return S_OK;
}

}  // namespace

Status attach_page(HWND window, App& app, CommandQueue& queue, PageFailed failed) {
  close_page();
  auto data = user_data_folder();
  if (!data) return Error{"无法确定界面数据目录: " + data.error()};
  g_page.app = &app;
  g_page.queue = &queue;
  g_page.window = window;
  g_page.failed = std::move(failed);
  const HRESULT result = CreateCoreWebView2EnvironmentWithOptions(
      nullptr, data->c_str(), nullptr,
      Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
              ICoreWebView2Environment*>::
          make(IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, on_environment)
              .get());
  if (FAILED(result)) {
    g_page = {};
    return Error{page_unavailable_text(result)};
  }
  return {};
}

void resize_page(HWND window) {
  if (!g_page.controller || window != g_page.window) return;
  RECT bounds;
  GetClientRect(window, &bounds);
  g_page.controller->put_Bounds(bounds);
}

void close_page() {
  if (g_page.controller) g_page.controller->Close();
  release(g_page.view);
  release(g_page.controller);
  release(g_page.environment);
  g_page = {};
}

}  // namespace nimbrel
