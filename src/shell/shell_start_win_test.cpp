// nimbrel.exe's start-up steps one by one, then the built program itself.

#include <windows.h>
// After windows.h:
#include <gtest/gtest.h>
#include <objbase.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "app/program_end.h"
#include "app/proxy_variables.h"
#include "common/win32.h"
#include "shell/shell_win.h"
#include "shell/win_test_programs.h"
#include "support/fake_os.h"

namespace nimbrel {
namespace {

bool in_process_environment(const char* name) {
  wchar_t value[64];
  return GetEnvironmentVariableW(win::wide(name).c_str(), value, 64) > 0 ||
         GetLastError() != ERROR_ENVVAR_NOT_FOUND;
}

TEST(StartUp, ProxyVariablesLeaveBothEnvironmentsAndNoProxyStays) {
  for (const char* name : kProxyVariables) {
    ASSERT_TRUE(SetEnvironmentVariableW(win::wide(name).c_str(), L"http://127.0.0.1:9"));
    ASSERT_EQ(_putenv_s(name, "http://127.0.0.1:9"), 0);
  }
  ASSERT_EQ(_putenv_s("NO_PROXY", "127.0.0.1"), 0);

  ASSERT_TRUE(remove_proxy_variables());
  for (const char* name : kProxyVariables) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(in_process_environment(name));
    EXPECT_EQ(std::getenv(name), nullptr);
  }
  EXPECT_TRUE(in_process_environment("NO_PROXY"));
  ASSERT_NE(std::getenv("NO_PROXY"), nullptr);
  EXPECT_STREQ(std::getenv("NO_PROXY"), "127.0.0.1");
  _putenv_s("NO_PROXY", "");

  EXPECT_TRUE(remove_proxy_variables()) << "nothing to remove is no error";
}

TEST(StartUp, TheUiThreadBecomesASingleThreadedApartment) {
  // Fresh threads: the test runner's own thread may be in an apartment already.
  std::thread([] {
    ASSERT_TRUE(prepare_ui_thread());
    APTTYPE type{};
    APTTYPEQUALIFIER qualifier{};
    ASSERT_EQ(CoGetApartmentType(&type, &qualifier), S_OK);
    EXPECT_TRUE(type == APTTYPE_STA || type == APTTYPE_MAINSTA) << type;
    EXPECT_TRUE(prepare_ui_thread()) << "twice is fine";
    CoUninitialize();
    CoUninitialize();
  }).join();

  std::thread([] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    const Status prepared = prepare_ui_thread();
    ASSERT_FALSE(prepared) << "the page cannot live in a multithreaded apartment";
    EXPECT_NE(prepared.error().find("(os error 2147549446)"),
              std::string::npos)  // RPC_E_CHANGED_MODE
        << prepared.error();
    CoUninitialize();
  }).join();
}

// The end of the program: the fake system, the app, its command thread and a main window that
// sends its messages to `on_message`.
class Quitting : public ::testing::Test {
 protected:
  HWND make_window(std::function<bool(HWND, UINT, WPARAM, LPARAM, LRESULT&)> on_message =
                       [](HWND, UINT, WPARAM, LPARAM, LRESULT&) { return false; }) {
    auto window = create_main_window(GetModuleHandleW(nullptr), std::move(on_message));
    EXPECT_TRUE(window) << window.error();
    return window ? *window : nullptr;
  }

  void SetUp() override { os.proxy_ours = true; }  // as a connect leaves it

  testing::FakeOs os;
  App app{AppServices{os.services()}};
  CommandQueue queue;  // after app: joined before app goes away
};

TEST_F(Quitting, QuitStopsTheConnectionAtOnceBesideARunningCommandThenEndsTheLoop) {
  HWND window = make_window();
  ASSERT_TRUE(window);
  ProgramEnd end(app, queue, {.end_loop = [window] { return end_message_loop(window); }});

  // A command that holds the queue, as a download from a server that stalls does.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  queue.post([released] { released.wait(); });
  end.quit();
  // The loop of nimbrel.exe, with a bound so that a missing WM_QUIT fails instead of hanging.
  MSG message{};
  bool ended = false;
  const ULONGLONG give_up = GetTickCount64() + 60000;
  while (!ended && GetTickCount64() < give_up) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 1000, QS_ALLINPUT);
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        ended = true;
        break;
      }
      DispatchMessageW(&message);
    }
  }
  EXPECT_TRUE(queue.busy()) << "the command still runs; quit did not wait for it";
  release.set_value();
  ASSERT_TRUE(ended) << "no WM_QUIT";
  EXPECT_EQ(message.wParam, 0u) << "exit code";
  ASSERT_GE(os.events.size(), 3u);
  EXPECT_EQ(os.events[0], "proxy ours?");
  EXPECT_EQ(os.events[1], "proxy off");
  EXPECT_EQ(os.events[2], "kill sing-box-x86_64-pc-windows-msvc.exe");
  EXPECT_NE(std::find(os.events.begin(), os.events.end(), "kill sing-box.exe"), os.events.end());
  DestroyWindow(window);
}

TEST_F(Quitting, AQuitTheLoopCannotTakeEndsAtOnceAfterTheCleanUp) {
  HWND window = make_window();
  ASSERT_TRUE(window);
  std::vector<std::string> seen_at_end;
  int ended_with = -1;
  ProgramEnd end(app, queue,
                 {.end_loop = [window] { return end_message_loop(window); },
                  .leave =
                      [this, &ended_with, &seen_at_end](int status) {
                        ended_with = status;
                        seen_at_end = os.events;
                      }});
  DestroyWindow(window);  // the loop's window is gone: the request has nowhere to go

  end.quit();
  ASSERT_EQ(ended_with, 0) << "quit never ended";
  ASSERT_FALSE(seen_at_end.empty());
  EXPECT_EQ(seen_at_end[0], "proxy ours?") << "the clean-up ran before the end";
}

TEST_F(Quitting, AnEndingSessionStopsTheConnectionAtOnceBeforeTheMessageIsAnswered) {
  ProgramEnd end(app, queue, {.end_loop = [] {
                   ADD_FAILURE() << "the system ends the process, not the loop";
                   return true;
                 }});
  HWND window = make_window([&end](HWND, UINT message, WPARAM wparam, LPARAM, LRESULT& result) {
    result = 0;
    return stop_on_session_end(end, message, wparam);
  });
  ASSERT_TRUE(window);

  // A log-off that another program cancelled: nothing to do.
  SendMessageW(window, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF);
  EXPECT_TRUE(os.events.empty()) << os.events.front();

  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  queue.post([released] { released.wait(); });
  SendMessageW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
  // No message pumping here: the clean-up is complete when SendMessage returns, though the
  // command before it still runs.
  EXPECT_TRUE(queue.busy());
  release.set_value();
  ASSERT_GE(os.events.size(), 2u);
  EXPECT_EQ(os.events[0], "proxy ours?");
  EXPECT_EQ(os.events[1], "proxy off");
  EXPECT_NE(std::find(os.events.begin(), os.events.end(), "kill sing-box.exe"), os.events.end());
  EXPECT_TRUE(IsWindow(window)) << "the window stays until Windows ends the process";
  DestroyWindow(window);
}

// nimbrel.exe as built, where the page cannot show: built without the WebView2 SDK, or with it
// but where no WebView2 runtime is installed (as under wine). It says so in a message box and
// ends with 1. Its window exists hidden meanwhile, so a second start still finds it and exits 0.

constexpr bool kPageBuilt = NIMBREL_PAGE_BUILT;

// NIMBREL_PROGRAM_UNDER_TEST names another copy, such as an installed one.
std::filesystem::path built_program() {
  const wchar_t* other = _wgetenv(L"NIMBREL_PROGRAM_UNDER_TEST");
  if (other && *other) return other;
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  return std::filesystem::path(self).parent_path().parent_path() / L"nimbrel.exe";
}

TEST(BuiltProgram, WhenThePageCannotShowItSaysSoAndASecondStartFindsItsWindow) {
  using namespace test_programs;
  const auto program = built_program();
  ASSERT_TRUE(std::filesystem::exists(program)) << program;
  Started first;
  ASSERT_TRUE(start(program, first)) << win::last_os_error().text;
  HWND box = wait_for_message_box(first);
  ASSERT_NE(box, nullptr) << "no message box";
  EXPECT_EQ(window_text(box), "Nimbrel加速");
  const std::string text = message_text(box, "WebView2");
  if (kPageBuilt) {
    EXPECT_EQ(text.rfind(kPageUnavailablePrefix, 0), 0u) << text;
    EXPECT_NE(text.find("(os error "), std::string::npos) << text;
  } else {
    EXPECT_EQ(text, "此版本构建时未包含 WebView2，无法显示界面");
  }

  HWND main_window = top_level_window(first.process.dwProcessId, L"NimbrelMainWindow");
  ASSERT_NE(main_window, nullptr);
  EXPECT_EQ(window_text(main_window), "Nimbrel加速 Nimbrel");
  EXPECT_FALSE(IsWindowVisible(main_window)) << "hidden until the page and the tray are there";

  Started second;
  ASSERT_TRUE(start(program, second)) << win::last_os_error().text;
  ASSERT_EQ(WaitForSingleObject(second.process.hProcess, 60000), WAIT_OBJECT_0);
  DWORD code = 1000;
  GetExitCodeProcess(second.process.hProcess, &code);
  EXPECT_EQ(code, 0u) << "the second copy defers to the first";
  EXPECT_TRUE(IsWindowVisible(main_window)) << "and brings its window forward";

  PostMessageW(box, WM_COMMAND, IDOK, 0);
  ASSERT_EQ(WaitForSingleObject(first.process.hProcess, 60000), WAIT_OBJECT_0);
  GetExitCodeProcess(first.process.hProcess, &code);
  EXPECT_EQ(code, 1u);
}

}  // namespace
}  // namespace nimbrel
