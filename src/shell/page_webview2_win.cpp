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
#include <memory>
#include <string>
#include <utility>

#include "app/page_bridge.h"
#include "app/url_check.h"
#include "common/com_ptr.h"
#include "common/win32.h"
#include "nimbrel/build_config.h"
#include "shell/bridge_script.h"
#include "shell/page_assets.h"
#include "shell/shell_win.h"

namespace nimbrel {

using win::ComPtr;

namespace {

/// A COM completion or event handler around a callable. The interface is a private base: the
/// SDK's interfaces have no virtual destructor, so the only pointer to one leaves through make()
/// and the object ends itself in Release, never by delete. make()'s reference is the caller's;
/// whoever keeps the handler (the runtime) takes its own.
template <typename Interface, typename... Args>
class Handler final : private Interface {
 public:
  using Fn = std::function<HRESULT(Args...)>;
  static ComPtr<Interface> make(const IID& iid, Fn fn) {
    ComPtr<Interface> handler;
    handler.attach(static_cast<Interface*>(new Handler(iid, std::move(fn))));
    return handler;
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

}  // namespace

struct PageState : std::enable_shared_from_this<PageState> {
  PageState(App& app_in, CommandQueue& queue_in, HWND window_in, PageFailed failed_in)
      : app(app_in), queue(queue_in), window(window_in), failed(std::move(failed_in)) {}

  App& app;
  CommandQueue& queue;
  HWND window;
  PageFailed failed;
  ComPtr<ICoreWebView2Environment> environment;
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> view;
  bool closed = false;
};

namespace {

/// The page behind a weak reference while it is open: null once it is closed or gone, so that
/// a late completion or answer touches nothing.
std::shared_ptr<PageState> open_page(const std::weak_ptr<PageState>& page) {
  auto state = page.lock();
  return state && !state->closed ? state : nullptr;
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

ComPtr<ICoreWebView2WebResourceResponse> asset_response(ICoreWebView2Environment& environment,
                                                        const std::wstring& path) {
  const WebAsset* asset = find_web_asset(win::narrow(path));
  if (!asset) return nullptr;
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(asset->resource_id),
                              MAKEINTRESOURCEW(10) /* RT_RCDATA */);
  if (!found) return nullptr;
  const void* bytes = LockResource(LoadResource(module, found));
  ComPtr<IStream> stream;
  stream.attach(SHCreateMemStream(static_cast<const BYTE*>(bytes), SizeofResource(module, found)));
  if (!stream) return nullptr;
  const std::wstring headers = L"Content-Type: " + content_type(*asset);
  ComPtr<ICoreWebView2WebResourceResponse> response;
  environment.CreateWebResourceResponse(stream.get(), 200, L"OK", headers.c_str(), response.put());
  return response;
}

void serve(PageState& page, ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  if (!page.environment || FAILED(args->get_Request(request.put())) || !request) return;
  LPWSTR uri = nullptr;
  const HRESULT got = request->get_Uri(&uri);
  const std::wstring address = SUCCEEDED(got) && uri ? uri : L"";
  CoTaskMemFree(uri);

  ComPtr<ICoreWebView2WebResourceResponse> response =
      asset_response(*page.environment.get(), asset_path(address));
  if (!response)
    page.environment->CreateWebResourceResponse(nullptr, 404, L"Not Found", L"", response.put());
  if (response) args->put_Response(response.get());
}

/// Posts an answer to the page on the UI thread, from any thread; nowhere once the page is gone.
void post_answer(HWND window, std::weak_ptr<PageState> page, std::string text) {
  run_on_ui_thread(window, [page = std::move(page), text = std::move(text)] {
    if (auto state = open_page(page); state && state->view)
      state->view->PostWebMessageAsString(win::wide(text).c_str());
  });
}

/// Runs one request of the page on the command thread and posts the answer back to the page on
/// the UI thread, so answers leave in the order the requests came.
void answer_later(PageState& page, std::function<std::string(App&)> answer) {
  page.queue.post([&app = page.app, window = page.window, weak = page.weak_from_this(),
                   answer = std::move(answer)] { post_answer(window, weak, answer(app)); });
}

void on_message(PageState& page, ICoreWebView2WebMessageReceivedEventArgs* args) {
  LPWSTR source = nullptr;
  // Only our own page may run commands; anything that got into the view some other way may not.
  const std::string page_uri = SUCCEEDED(args->get_Source(&source)) ? take_string(source) : "";
  if (!accept_page_message(page.app, page_uri, win::narrow(kPageOrigin))) return;
  LPWSTR text = nullptr;
  if (FAILED(args->TryGetWebMessageAsString(&text)) || !text) {
    CoTaskMemFree(text);
    // The bridge script posts strings only; a posted object is malformed all the same.
    answer_later(
        page, [](App&) { return page_error_answer(nullptr, "malformed request: not a string"); });
    return;
  }
  // A probe runs beside the queue; its answer is matched by its id.
  submit_page_request(page.app, page.queue, take_string(text),
                      [window = page.window, weak = page.weak_from_this()](std::string answer) {
                        post_answer(window, weak, std::move(answer));
                      });
}

/// The view's settings: script and messages on, zoom keys off, developer tools in debug builds.
void configure(ICoreWebView2& view) {
  ComPtr<ICoreWebView2Settings> settings;
  if (FAILED(view.get_Settings(settings.put())) || !settings) return;
  settings->put_IsScriptEnabled(TRUE);
  settings->put_IsWebMessageEnabled(TRUE);
  settings->put_IsZoomControlEnabled(FALSE);
  settings->put_AreHostObjectsAllowed(FALSE);
#ifndef NDEBUG
  settings->put_AreDevToolsEnabled(TRUE);
#else
  settings->put_AreDevToolsEnabled(FALSE);
#endif
}

/// A handler of one of the view's events: `handle` runs while the page is open.
template <typename Interface, typename Args>
ComPtr<Interface> event_handler(const IID& iid, PageState& page,
                                void (*handle)(PageState&, Args*)) {
  return Handler<Interface, ICoreWebView2*, Args*>::make(
      iid, [page = page.weak_from_this(), handle](ICoreWebView2*, Args* args) {
        if (auto state = open_page(page); state && args) handle(*state, args);
        return S_OK;
      });
}

void on_navigation(PageState&, ICoreWebView2NavigationStartingEventArgs* args) {
  // Everything the page can reach is its own origin; other addresses go through open_site.
  LPWSTR uri = nullptr;
  if (FAILED(args->get_Uri(&uri)) || !is_own_page(take_string(uri))) args->put_Cancel(TRUE);
}

void on_new_window(PageState&, ICoreWebView2NewWindowRequestedEventArgs* args) {
  args->put_Handled(TRUE);  // handled without a new window: window.open gives null
}

void resize_view(PageState& page) {
  if (!page.controller) return;
  RECT bounds;
  GetClientRect(page.window, &bounds);
  page.controller->put_Bounds(bounds);
}

void close_view(PageState& page) {
  if (page.controller) page.controller->Close();
  page.view.reset();
  page.controller.reset();
  page.environment.reset();
  page.failed = nullptr;
  page.closed = true;
}

void fail(PageState& page, HRESULT result) {
  PageFailed failed = std::move(page.failed);
  close_view(page);
  if (failed) failed(page_unavailable_text(result));
}

void on_controller(PageState& page, HRESULT result, ICoreWebView2Controller* controller) {
  if (SUCCEEDED(result) && !controller) result = E_POINTER;
  if (FAILED(result)) return fail(page, result);
  page.controller.copy_from(controller);
  if (FAILED(result = controller->get_CoreWebView2(page.view.put())) || !page.view)
    return fail(page, FAILED(result) ? result : E_POINTER);
  resize_view(page);
  ICoreWebView2& view = *page.view.get();
  configure(view);
  // Before any document: every page load gets the bridge first.
  view.AddScriptToExecuteOnDocumentCreated(win::wide(bridge_script(kWebView2Transport)).c_str(),
                                           nullptr);
  EventRegistrationToken token;
  view.add_WebMessageReceived(event_handler<ICoreWebView2WebMessageReceivedEventHandler>(
                                  IID_ICoreWebView2WebMessageReceivedEventHandler, page, on_message)
                                  .get(),
                              &token);
  view.add_NavigationStarting(
      event_handler<ICoreWebView2NavigationStartingEventHandler>(
          IID_ICoreWebView2NavigationStartingEventHandler, page, on_navigation)
          .get(),
      &token);
  view.add_NewWindowRequested(
      event_handler<ICoreWebView2NewWindowRequestedEventHandler>(
          IID_ICoreWebView2NewWindowRequestedEventHandler, page, on_new_window)
          .get(),
      &token);
  const std::wstring filter = std::wstring(kPageOrigin) + L"/*";
  view.AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  view.add_WebResourceRequested(event_handler<ICoreWebView2WebResourceRequestedEventHandler>(
                                    IID_ICoreWebView2WebResourceRequestedEventHandler, page, serve)
                                    .get(),
                                &token);
  view.Navigate((std::wstring(kPageOrigin) + L"/index.html").c_str());
}

void on_environment(PageState& page, HRESULT result, ICoreWebView2Environment* environment) {
  if (SUCCEEDED(result) && !environment) result = E_POINTER;
  if (SUCCEEDED(result)) {
    page.environment.copy_from(environment);
    result = environment->CreateCoreWebView2Controller(
        page.window,
        Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                ICoreWebView2Controller*>::
            make(IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                 [weak = page.weak_from_this()](HRESULT done, ICoreWebView2Controller* made) {
                   if (auto state = open_page(weak)) on_controller(*state, done, made);
                   return S_OK;
                 })
                .get());
  }
  if (FAILED(result)) fail(page, result);
}

}  // namespace

Result<std::unique_ptr<Page>> Page::attach(HWND window, App& app, CommandQueue& queue,
                                           PageFailed failed) {
  auto data = user_data_folder();
  if (!data) return Error{"无法确定界面数据目录: " + data.error()};
  auto state = std::make_shared<PageState>(app, queue, window, std::move(failed));
  const HRESULT result = CreateCoreWebView2EnvironmentWithOptions(
      nullptr, data->c_str(), nullptr,
      Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
              ICoreWebView2Environment*>::
          make(IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
               [weak = std::weak_ptr(state)](HRESULT done, ICoreWebView2Environment* made) {
                 if (auto page = open_page(weak)) on_environment(*page, done, made);
                 return S_OK;
               })
              .get());
  if (FAILED(result)) return Error{page_unavailable_text(result)};
  std::unique_ptr<Page> page(new Page(std::move(state)));
  set_window_page(window, page.get());
  return page;
}

Page::Page(std::shared_ptr<PageState> state) : state_(std::move(state)) {}

Page::~Page() {
  if (window_page(state_->window) == this) set_window_page(state_->window, nullptr);
  close();
}

void Page::resize() { resize_view(*state_); }

void Page::close() { close_view(*state_); }

}  // namespace nimbrel
