// The WebView2 page against the fake runtime (the test-only WebView2Loader.dll beside this
// program): what the page asks of the runtime, and how it answers the runtime's events.

#include <windows.h>
// After windows.h:
#include <gtest/gtest.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/page_bridge.h"
#include "common/win32.h"
#include "nimbrel/build_config.h"
#include "shell/shell_win.h"
#include "shell/win_test_messages.h"
#include "shell/win_test_programs.h"
#include "support/fake_os.h"
#include "support/win/fake_webview2.h"

namespace nimbrel {
namespace {

using nlohmann::json;
// The fake runtime's handle: fake_webview2_reset, fake_webview2_call and the rest.
using namespace testing;

const std::wstring kOrigin = kPageOrigin;

std::vector<std::wstring> calls() {
  std::vector<std::wstring> lines;
  for (size_t i = 0; i < fake_webview2_call_count(); ++i) lines.emplace_back(fake_webview2_call(i));
  return lines;
}

/// The calls whose line starts with `name` followed by a space, without that prefix.
std::vector<std::wstring> calls_to(const std::wstring& name) {
  std::vector<std::wstring> found;
  for (const auto& line : calls()) {
    if (line.rfind(name + L" ", 0) == 0) found.push_back(line.substr(name.size() + 1));
  }
  return found;
}

size_t position_of(const std::wstring& prefix) {
  const auto all = calls();
  const auto it = std::find_if(all.begin(), all.end(),
                               [&](const auto& line) { return line.rfind(prefix, 0) == 0; });
  return static_cast<size_t>(it - all.begin());
}

/// Delivers messages until `done`, a bound only against hanging.
bool pump_until(const std::function<bool()>& done) {
  const ULONGLONG give_up = GetTickCount64() + 60000;
  while (!done()) {
    if (GetTickCount64() > give_up) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    pump_messages();
  }
  return true;
}

std::wstring bounds_text(HWND window) {
  RECT client{};
  GetClientRect(window, &client);
  return std::to_wstring(client.left) + L" " + std::to_wstring(client.top) + L" " +
         std::to_wstring(client.right) + L" " + std::to_wstring(client.bottom);
}

/// The main window with the page in it, on this thread, against the fake runtime.
class PageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_webview2_reset({S_OK, S_OK, S_OK});
    auto created = create_main_window(GetModuleHandleW(nullptr),
                                      [](HWND, UINT, WPARAM, LPARAM, LRESULT&) { return false; });
    ASSERT_TRUE(created) << created.error();
    window_ = *created;
  }
  void TearDown() override {
    page_.reset();
    if (window_) DestroyWindow(window_);
    pump_messages();
    fake_webview2_reset({S_OK, S_OK, S_OK});
  }

  Status attach() {
    auto page = Page::attach(window_, app_, queue_,
                             [this](const std::string& text) { failures_.push_back(text); });
    if (!page) return Error{page.error()};
    page_ = std::move(*page);
    return {};
  }
  /// Attaches and waits until the page navigated: the runtime's objects exist and are set up.
  void attach_and_wait() {
    ASSERT_TRUE(attach());
    ASSERT_TRUE(pump_until([] { return !calls_to(L"Navigate").empty(); })) << "never navigated";
  }

  /// The answers the page posted back, in order.
  static std::vector<std::string> answers() {
    std::vector<std::string> texts;
    for (const auto& text : calls_to(L"PostWebMessageAsString")) texts.push_back(win::narrow(text));
    return texts;
  }
  static HRESULT send(const std::wstring& source, const std::string& request) {
    return fake_webview2_raise_web_message(source.c_str(), win::wide(request).c_str(), nullptr);
  }
  static HRESULT send(const std::string& request) {
    return send(kOrigin + L"/index.html", request);
  }
  static bool wait_for_answers(size_t count) {
    return pump_until([count] { return answers().size() >= count; });
  }

  testing::FakeOs os_;
  App app_{AppServices{os_.services()}};
  CommandQueue queue_;  // after app_: joined before app_ goes away
  HWND window_ = nullptr;
  std::unique_ptr<Page> page_;
  std::vector<std::string> failures_;
};

TEST_F(PageTest, StartsInItsDataFolderSetsUpTheViewAndOpensItsOwnPage) {
  ASSERT_TRUE(attach());
  wchar_t* local = nullptr;
  ASSERT_EQ(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local), S_OK);
  const std::wstring expected_folder =
      std::wstring(local) + L"\\" + win::wide(build_config::kAppId);
  CoTaskMemFree(local);
  EXPECT_EQ(calls_to(L"CreateCoreWebView2EnvironmentWithOptions"),
            std::vector<std::wstring>{L"(null) " + expected_folder})
      << "the installed runtime, local storage in the per-user folder named by the app id";

  ASSERT_TRUE(pump_until([] { return !calls_to(L"Navigate").empty(); }));
  EXPECT_EQ(calls_to(L"CreateCoreWebView2Controller"), std::vector<std::wstring>{L"window"});
  EXPECT_EQ(calls_to(L"Navigate"), std::vector<std::wstring>{kOrigin + L"/index.html"});
  for (const wchar_t* setting : {L"put_IsScriptEnabled 1", L"put_IsWebMessageEnabled 1",
                                 L"put_IsZoomControlEnabled 0", L"put_AreDevToolsEnabled 0"}) {
    EXPECT_LT(position_of(setting), position_of(L"Navigate")) << setting;
  }
  EXPECT_EQ(calls_to(L"AddScriptToExecuteOnDocumentCreated").size(), 1u);
  EXPECT_LT(position_of(L"AddScriptToExecuteOnDocumentCreated"), position_of(L"Navigate"))
      << "the bridge exists before the first document";
  EXPECT_LT(position_of(L"add_WebMessageReceived"), position_of(L"Navigate"));
  EXPECT_LT(position_of(L"add_WebResourceRequested"), position_of(L"Navigate"));
  const auto bounds = calls_to(L"put_Bounds");
  ASSERT_FALSE(bounds.empty());
  EXPECT_EQ(bounds.back(), bounds_text(window_)) << "the view fills the client area from the start";
  EXPECT_TRUE(failures_.empty());
}

std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(PageTest, ServesEachEmbeddedAssetWithItsTypeAndA404ForAnythingElse) {
  attach_and_wait();
  const std::filesystem::path web = NIMBREL_TEST_WEB_DIR;
  const std::filesystem::path stamped_script = NIMBREL_TEST_STAMPED_MAIN_JS;
  struct Case {
    const wchar_t* path;
    std::filesystem::path file;  // empty: not found
    const wchar_t* type;
  };
  const Case cases[] = {
      {L"/", web / "index.html", L"text/html; charset=utf-8"},
      {L"/index.html", web / "index.html", L"text/html; charset=utf-8"},
      {L"/main.js?v=1", stamped_script, L"text/javascript; charset=utf-8"},
      {L"/styles.css#top", web / "styles.css", L"text/css; charset=utf-8"},
      {L"/icon.png", web / "icon.png", L"image/png"},
      {L"/missing.js", {}, nullptr},
      {L"/index.html/", {}, nullptr},
      {L"/INDEX.HTML", {}, nullptr},
      {L"/../index.html", {}, nullptr},
      {L"/?/index.html", web / "index.html", L"text/html; charset=utf-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(win::narrow(c.path));
    FakeWebView2Response response{};
    ASSERT_EQ(fake_webview2_raise_web_resource_requested((kOrigin + c.path).c_str(), &response),
              S_OK);
    if (c.file.empty()) {
      EXPECT_EQ(response.status, 404);
      EXPECT_EQ(response.size, 0u);
      continue;
    }
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(std::wstring(response.headers), std::wstring(L"Content-Type: ") + c.type);
    const std::string expected = file_bytes(c.file);
    ASSERT_FALSE(expected.empty()) << c.file;
    EXPECT_TRUE(response.size == expected.size() &&
                std::equal(expected.begin(), expected.end(),
                           reinterpret_cast<const char*>(response.content)))
        << "the bytes of " << c.file << " (" << expected.size() << " bytes, served "
        << response.size << ")";
  }
  // Requests elsewhere are not the page's to answer: its filter covers its own origin only.
  FakeWebView2Response response{};
  EXPECT_EQ(fake_webview2_raise_web_resource_requested(L"https://example.com/main.js", &response),
            S_FALSE);
  EXPECT_EQ(fake_webview2_raise_web_resource_requested(
                L"http://nimbrel.localhost.example.com/main.js", &response),
            S_FALSE);
}

TEST_F(PageTest, RequestsFromItsOwnPageReachTheCommandTableAndAreAnsweredInOrder) {
  attach_and_wait();
  // What the page's bridge script posts for invoke(cmd, args), and what the page must get back.
  struct Exchange {
    std::string request;
    json answer;  // "err" answers: the text is the bridge's, only its presence is checked
  };
  const std::vector<Exchange> exchanges = {
      {R"({"id":1,"cmd":"get_version","args":{}})", {{"id", 1}, {"ok", "v0.1.0"}}},
      {R"({"id":2,"cmd":"set_tun_mode","args":{"enabled":true}})", {{"id", 2}, {"ok", nullptr}}},
      {R"({"id":3,"cmd":"get_tun_mode","args":{}})", {{"id", 3}, {"ok", true}}},
      {R"({"id":4,"cmd":"set_tun_mode","args":{"enabled":false}})", {{"id", 4}, {"ok", nullptr}}},
      {R"({"id":5,"cmd":"get_tun_mode","args":{}})", {{"id", 5}, {"ok", false}}},
      {R"({"id":6,"cmd":"Get_version","args":{}})", {{"id", 6}, {"err", true}}},
      {R"({"id":7,"cmd":"set_tun_mode","args":{}})", {{"id", 7}, {"err", true}}},
  };
  // All sent before any answer: they queue on the command thread and must come back in order.
  for (const auto& exchange : exchanges) ASSERT_EQ(send(exchange.request), S_OK);
  ASSERT_TRUE(wait_for_answers(exchanges.size()));
  const auto texts = answers();
  ASSERT_EQ(texts.size(), exchanges.size());
  json record = json::array();
  for (size_t i = 0; i < exchanges.size(); ++i) {
    SCOPED_TRACE(exchanges[i].request);
    const json answer = json::parse(texts[i]);
    EXPECT_EQ(answer["id"], exchanges[i].answer["id"]);
    if (exchanges[i].answer.contains("err")) {
      ASSERT_TRUE(answer.contains("err"));
      EXPECT_TRUE(answer["err"].is_string() && !answer["err"].get<std::string>().empty());
      EXPECT_FALSE(answer.contains("ok"));
    } else {
      EXPECT_EQ(answer, exchanges[i].answer);
    }
    record.push_back({{"request", json::parse(exchanges[i].request)}, {"answer", texts[i]}});
  }
  EXPECT_FALSE(*app_.state.tun_mode.lock());

  // The bridge script's own check (run by node beside these tests) replays these exchanges
  // against the script this page installs.
  if (const char* out = std::getenv("NIMBREL_BRIDGE_EXCHANGE_FILE"); out && *out) {
    const auto script = calls_to(L"AddScriptToExecuteOnDocumentCreated");
    ASSERT_EQ(script.size(), 1u);
    std::ofstream(out, std::ios::binary)
        << json{{"script", win::narrow(script[0])}, {"exchanges", record}}.dump(2);
  }
}

TEST_F(PageTest, MessagesFromAnyOtherDocumentAreIgnored) {
  attach_and_wait();
  const std::wstring sources[] = {
      L"https://nimbrel.localhost/index.html",
      L"http://nimbrel.localhost.evil.example/index.html",
      L"http://nimbrel.localhost@evil.example/",
      L"http://nimbrel.localhost",
      L"http://evil.example/?http://nimbrel.localhost/",
      L"about:blank",
      L"",
  };
  for (const auto& source : sources) {
    ASSERT_EQ(send(source, R"({"id":100,"cmd":"set_tun_mode","args":{"enabled":true}})"), S_OK);
  }
  // Answers leave in order: had any of those been taken, its answer would come first.
  ASSERT_EQ(
      send(kOrigin + L"/index.html?from=test", R"({"id":101,"cmd":"get_tun_mode","args":{}})"),
      S_OK);
  ASSERT_TRUE(wait_for_answers(1));
  EXPECT_EQ(answers(), std::vector<std::string>{R"({"id":101,"ok":false})"});
  EXPECT_FALSE(*app_.state.tun_mode.lock()) << "no command ran for another document";
  std::vector<std::string> said;
  for (const auto& source : sources) said.push_back(kForeignMessageLine + win::narrow(source));
  const std::lock_guard lock(os_.mutex);
  EXPECT_EQ(os_.log_lines, said) << "each dropped message is said in the log";
}

TEST_F(PageTest, MalformedMessagesGetTheBridgeErrorAnswerAndThePageCarriesOn) {
  attach_and_wait();
  struct Case {
    const char* name;
    const wchar_t* text;  // null: a message that is not a string
    json id;
  };
  const Case cases[] = {
      {"not JSON", L"{\"id\":1,", nullptr},
      {"empty", L"", nullptr},
      {"an array", L"[1,2]", nullptr},
      {"no command", L"{\"id\":3}", 3},
      {"arguments not an object", L"{\"id\":4,\"cmd\":\"get_version\",\"args\":[1]}", 4},
      {"unpaired surrogate", L"{\"id\":5,\"cmd\":\"\xD800\"}", 5},
      {"not a string", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    const HRESULT raised =
        c.text
            ? fake_webview2_raise_web_message((kOrigin + L"/index.html").c_str(), c.text, nullptr)
            : fake_webview2_raise_web_message((kOrigin + L"/index.html").c_str(), nullptr,
                                              L"{\"id\":6,\"cmd\":\"get_version\",\"args\":{}}");
    ASSERT_EQ(raised, S_OK) << c.name;
  }
  ASSERT_EQ(send(R"({"id":9,"cmd":"get_version","args":{}})"), S_OK);
  ASSERT_TRUE(wait_for_answers(std::size(cases) + 1));
  const auto texts = answers();
  ASSERT_EQ(texts.size(), std::size(cases) + 1);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const json answer = json::parse(texts[i]);
    EXPECT_EQ(answer["id"], cases[i].id);
    EXPECT_TRUE(answer["err"].is_string() && !answer["err"].get<std::string>().empty()) << texts[i];
  }
  EXPECT_EQ(texts.back(), R"({"id":9,"ok":"v0.1.0"})") << "still answering";
}

TEST_F(PageTest, NavigationLeavesOnlyForItsOwnOriginAndNoWindowOpens) {
  attach_and_wait();
  struct Case {
    const wchar_t* uri;
    BOOL cancelled;
  };
  const Case cases[] = {
      {L"http://nimbrel.localhost/index.html", FALSE},
      {L"http://nimbrel.localhost/", FALSE},
      {L"https://nimbrel.localhost/index.html", TRUE},
      {L"http://nimbrel.localhost.evil.example/", TRUE},
      {L"http://nimbrel.localhost@evil.example/", TRUE},
      {L"https://evil.example/", TRUE},
      {L"file:///C:/windows/win.ini", TRUE},
      {L"about:blank", TRUE},
      {L"javascript:alert(1)", TRUE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(win::narrow(c.uri));
    BOOL cancelled = 2;
    ASSERT_EQ(fake_webview2_raise_navigation_starting(c.uri, &cancelled), S_OK);
    EXPECT_EQ(cancelled, c.cancelled);
  }
  for (const wchar_t* uri : {L"https://evil.example/", L"http://nimbrel.localhost/index.html"}) {
    SCOPED_TRACE(win::narrow(uri));
    BOOL handled = FALSE;
    ASSERT_EQ(fake_webview2_raise_new_window_requested(uri, &handled), S_OK);
    EXPECT_TRUE(handled) << "refused: no new window, window.open gives null";
  }
}

TEST_F(PageTest, TheViewFollowsTheClientAreaOnResizeAndOnADpiChange) {
  attach_and_wait();
  SetWindowPos(window_, nullptr, 0, 0, 700, 650, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  const std::wstring resized = bounds_text(window_);
  EXPECT_EQ(calls_to(L"put_Bounds").back(), resized);

  // Moving to a 144 dpi monitor: the system suggests a frame half as large again.
  RECT outer{};
  GetWindowRect(window_, &outer);
  RECT suggested{outer.left, outer.top, outer.left + (outer.right - outer.left) * 3 / 2,
                 outer.top + (outer.bottom - outer.top) * 3 / 2};
  SendMessageW(window_, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
  const std::wstring rescaled = bounds_text(window_);
  EXPECT_NE(rescaled, resized);
  EXPECT_EQ(calls_to(L"put_Bounds").back(), rescaled);
}

// Closed, or gone with its owner: either way the runtime's objects and the handlers the page
// handed over are let go, and an answer still on its way finds no view and goes nowhere.
TEST_F(PageTest, ClosingOrDestroyingLetsGoOfEveryRuntimeObject) {
  for (const bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destroyed" : "closed");
    fake_webview2_reset({S_OK, S_OK, S_OK});
    attach_and_wait();
    ASSERT_GT(fake_webview2_live_objects(), 0);
    // An answer that leaves the command thread after the page has ended.
    std::promise<void> hold;
    queue_.post([held = hold.get_future().share()] { held.wait(); });
    ASSERT_EQ(send(R"({"id":1,"cmd":"get_version","args":{}})"), S_OK);

    if (destroy) {
      page_.reset();
    } else {
      page_->close();
    }
    EXPECT_EQ(calls().back(), L"Close");
    EXPECT_EQ(fake_webview2_handlers_kept(), 0)
        << "the page still held handlers it had handed over";
    hold.set_value();
    ASSERT_TRUE(pump_until([this] { return !queue_.busy(); }));
    pump_messages();
    EXPECT_TRUE(answers().empty());
    fake_webview2_reset({S_OK, S_OK, S_OK});  // the fake's own hold on the last request
    EXPECT_EQ(fake_webview2_live_objects(), 0);
    SetWindowPos(window_, nullptr, 0, 0, destroy ? 650 : 640, 600,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    EXPECT_TRUE(calls_to(L"put_Bounds").empty());
  }
}

// No runtime installed: the loader refuses at once, or the environment or the controller fails
// when it completes. Each ends in the message for the user, with nothing of the runtime held.
TEST_F(PageTest, CreationFailuresEndInTheMessageWithNothingHeld) {
  const HRESULT no_runtime = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  struct Case {
    const char* name;
    FakeWebView2Outcomes outcomes;
    bool at_once;
  };
  const Case cases[] = {
      {"loader", {no_runtime, S_OK, S_OK}, true},
      {"environment", {S_OK, no_runtime, S_OK}, false},
      {"controller", {S_OK, S_OK, E_ACCESSDENIED}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_webview2_reset(c.outcomes);
    failures_.clear();
    const Status attached = attach();
    std::string text;
    if (c.at_once) {
      ASSERT_FALSE(attached);
      text = attached.error();
    } else {
      ASSERT_TRUE(attached) << attached.error();
      ASSERT_TRUE(pump_until([this] { return !failures_.empty(); }));
      ASSERT_EQ(failures_.size(), 1u);
      text = failures_[0];
    }
    EXPECT_EQ(text.rfind(kPageUnavailablePrefix, 0), 0u) << text;
    const HRESULT code = c.outcomes.create != S_OK        ? c.outcomes.create
                         : c.outcomes.environment != S_OK ? c.outcomes.environment
                                                          : c.outcomes.controller;
    EXPECT_NE(text.find("(os error " + std::to_string(static_cast<unsigned long>(code)) + ")"),
              std::string::npos)
        << text;
    pump_messages();
    EXPECT_EQ(fake_webview2_live_objects(), 0);
    EXPECT_EQ(fake_webview2_handlers_kept(), 0);
    EXPECT_TRUE(calls_to(L"Navigate").empty());
  }
}

// nimbrel.exe as built, beside the fake runtime: where the runtime is missing it shows the
// message, and once the box is closed ends with 1 and leaves nothing running.
TEST(BuiltProgramWithThePage, WithoutARuntimeItSaysSoAndEnds) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  const std::filesystem::path here = std::filesystem::path(self).parent_path();
  const std::filesystem::path built = here.parent_path() / L"nimbrel.exe";
  ASSERT_TRUE(std::filesystem::exists(built)) << built;
  // A folder of its own: the build folder holds the real loader beside nimbrel.exe.
  const std::filesystem::path folder = here / L"built-program";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(built, folder / L"nimbrel.exe");
  std::filesystem::copy_file(here / L"WebView2Loader.dll", folder / L"WebView2Loader.dll");

  for (const wchar_t* step : {L"create", L"environment", L"controller"}) {
    SCOPED_TRACE(win::narrow(step));
    ASSERT_TRUE(SetEnvironmentVariableW(FAKE_WEBVIEW2_FAIL_VARIABLE, step));
    test_programs::Started program;
    ASSERT_TRUE(test_programs::start(folder / L"nimbrel.exe", program))
        << win::last_os_error().text;
    SetEnvironmentVariableW(FAKE_WEBVIEW2_FAIL_VARIABLE, nullptr);
    HWND box = test_programs::wait_for_message_box(program);
    ASSERT_NE(box, nullptr) << "no message box";
    EXPECT_EQ(test_programs::window_text(box), "Nimbrel加速");
    const std::string text = test_programs::message_text(box, "WebView2");
    EXPECT_EQ(text.rfind(kPageUnavailablePrefix, 0), 0u) << text;
    EXPECT_NE(text.find("(os error 2147942402)"), std::string::npos) << text;

    PostMessageW(box, WM_COMMAND, IDOK, 0);
    ASSERT_EQ(WaitForSingleObject(program.process.hProcess, 60000), WAIT_OBJECT_0)
        << "still running";
    DWORD code = 1000;
    GetExitCodeProcess(program.process.hProcess, &code);
    EXPECT_EQ(code, 1u);
  }
}

}  // namespace
}  // namespace nimbrel
