// The engine's Windows files against the real API: registry values under HKCU, the core process,
// the console tools (stand-ins beside this test binary) and the elevated start.

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/win32.h"
#include "engine/autostart.h"
#include "engine/core_process.h"
#include "engine/system_proxy.h"

namespace nimbrel {
namespace {

constexpr wchar_t kInternetSettings[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
constexpr wchar_t kRun[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

/// A fresh wine prefix may lack the keys, which the code only opens; a Windows profile has them.
void ensure_key(const wchar_t* subkey) {
  HKEY key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, subkey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

struct RegistryValue {
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
  bool found = false;
};

RegistryValue read_value(const wchar_t* subkey, const wchar_t* name) {
  RegistryValue value;
  DWORD size = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, subkey, name, RRF_RT_ANY | RRF_NOEXPAND, &value.type, nullptr, &size) !=
      ERROR_SUCCESS) {
    return value;
  }
  value.data.resize(size);
  value.found = RegGetValueW(HKEY_CURRENT_USER, subkey, name, RRF_RT_ANY | RRF_NOEXPAND, &value.type,
                             value.data.data(), &size) == ERROR_SUCCESS;
  value.data.resize(size);
  return value;
}

std::string as_text(const RegistryValue& value) {
  std::wstring text(reinterpret_cast<const wchar_t*>(value.data.data()), value.data.size() / sizeof(wchar_t));
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  return win::narrow(text);
}

DWORD as_dword(const RegistryValue& value) {
  DWORD v = 0xFFFFFFFF;
  if (value.type == REG_DWORD && value.data.size() == sizeof v) memcpy(&v, value.data.data(), sizeof v);
  return v;
}

void write_run_value(DWORD type, const std::wstring& text_or_empty, DWORD number = 0) {
  HKEY key;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kRun, 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
  if (type == REG_DWORD) {
    RegSetValueExW(key, L"Nimbrel", 0, type, reinterpret_cast<const BYTE*>(&number), sizeof number);
  } else {
    RegSetValueExW(key, L"Nimbrel", 0, type, reinterpret_cast<const BYTE*>(text_or_empty.c_str()),
                   static_cast<DWORD>((text_or_empty.size() + 1) * sizeof(wchar_t)));
  }
  RegCloseKey(key);
}

TEST(SystemProxyWin, OnWritesEnableAndServerOffKeepsServer) {
  ensure_key(kInternetSettings);
  RegDeleteKeyValueW(HKEY_CURRENT_USER, kInternetSettings, L"ProxyServer");
  ASSERT_TRUE(set_system_proxy(false).ok()) << "switching off with no proxy ever set";
  EXPECT_EQ(as_dword(read_value(kInternetSettings, L"ProxyEnable")), 0u);

  ASSERT_TRUE(set_system_proxy(true).ok());
  EXPECT_EQ(as_dword(read_value(kInternetSettings, L"ProxyEnable")), 1u);
  const RegistryValue server = read_value(kInternetSettings, L"ProxyServer");
  EXPECT_EQ(server.type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(as_text(server), "127.0.0.1:10809");

  ASSERT_TRUE(set_system_proxy(false).ok());
  EXPECT_EQ(as_dword(read_value(kInternetSettings, L"ProxyEnable")), 0u);
  EXPECT_EQ(as_text(read_value(kInternetSettings, L"ProxyServer")), "127.0.0.1:10809");
}

TEST(AutostartWin, EntryIsTheExecutablePathAsPlainText) {
  ensure_key(kRun);
  ASSERT_TRUE(set_autostart_entry(false).ok());
  ASSERT_TRUE(set_autostart_entry(false).ok()) << "removing a missing entry succeeds";
  EXPECT_FALSE(*autostart_entry_present());

  ASSERT_TRUE(set_autostart_entry(true).ok());
  ASSERT_TRUE(set_autostart_entry(true).ok()) << "twice overwrites";
  const RegistryValue value = read_value(kRun, L"Nimbrel");
  EXPECT_EQ(value.type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(as_text(value), win::narrow(running_executable_path().wstring()));
  EXPECT_TRUE(*autostart_entry_present());

  ASSERT_TRUE(set_autostart_entry(false).ok());
  EXPECT_FALSE(read_value(kRun, L"Nimbrel").found);
}

TEST(AutostartWin, OnlyTextTypesCount) {
  ensure_key(kRun);
  const struct {
    DWORD type;
    std::wstring data;
    bool present;
  } cases[] = {
      {REG_SZ, L"C:\\Apps\\Nimbrel\\nimbrel.exe", true},
      {REG_EXPAND_SZ, L"%LOCALAPPDATA%\\Nimbrel\\nimbrel.exe", true},
      {REG_MULTI_SZ, std::wstring(L"C:\\a.exe\0", 9), true},
      {REG_DWORD, L"", false},
      // Longer than the first 2048-byte buffer: the query grows it.
      {REG_SZ, L"C:\\" + std::wstring(3000, L'x') + L".exe", true},
  };
  for (const auto& c : cases) {
    write_run_value(c.type, c.data, 1);
    auto present = autostart_entry_present();
    ASSERT_TRUE(present.ok()) << present.error();
    EXPECT_EQ(*present, c.present) << "type " << c.type;
  }
  ASSERT_TRUE(set_autostart_entry(false).ok());
}

/// The stand-in tools and a scratch folder; NIMBREL_FAKE_LOG collects what they were given.
class ProcessWin : public testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    dir_ = std::filesystem::path(temp) / (L"nimbrel test 加速 " + std::to_wstring(GetCurrentProcessId()));
    std::filesystem::create_directories(dir_);
    log_ = dir_ / L"calls.log";
    SetEnvironmentVariableW(L"NIMBREL_FAKE_LOG", log_.c_str());
  }
  void TearDown() override {
    for (const wchar_t* name : {L"NIMBREL_FAKE_LOG", L"NIMBREL_FAKE_OUTPUT", L"NIMBREL_FAKE_WAIT"}) {
      SetEnvironmentVariableW(name, nullptr);
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  /// Each call's arguments.
  std::vector<std::vector<std::string>> calls() {
    std::ifstream in(log_);
    std::vector<std::vector<std::string>> out;
    std::string line;
    while (std::getline(in, line)) {
      if (line == "---") out.emplace_back();
      else if (!out.empty()) out.back().push_back(line);
    }
    return out;
  }
  std::filesystem::path fake_core() {
    const auto self = running_executable_path().parent_path();
    const auto core = dir_ / L"sing-box.exe";
    std::filesystem::copy_file(self / L"taskkill.exe", core, std::filesystem::copy_options::overwrite_existing);
    return core;
  }
  std::filesystem::path dir_, log_;
};

TEST_F(ProcessWin, CoreGetsRunDashCAndTheConfigPathAsOneArgument) {
  const std::filesystem::path config = dir_ / L"my config 配置.json";
  auto child = start_core(fake_core(), config);
  ASSERT_TRUE(child.ok()) << child.error();
  EXPECT_NE((*child)->id(), 0u);
  while ((*child)->poll() == ChildState::kRunning) Sleep(10);
  EXPECT_EQ((*child)->poll(), ChildState::kExited);
  const std::vector<std::vector<std::string>> expected = {{"run", "-c", win::narrow(config.wstring())}};
  EXPECT_EQ(calls(), expected);
}

TEST_F(ProcessWin, TerminateEndsTheCoreWithExitCodeOne) {
  SetEnvironmentVariableW(L"NIMBREL_FAKE_WAIT", L"1");
  auto child = start_core(fake_core(), dir_ / L"config.json");
  ASSERT_TRUE(child.ok()) << child.error();
  HANDLE watch = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, (*child)->id());
  ASSERT_NE(watch, nullptr);
  EXPECT_EQ((*child)->poll(), ChildState::kRunning);
  (*child)->terminate();
  EXPECT_EQ(WaitForSingleObject(watch, 0), WAIT_OBJECT_0) << "ended before terminate returned";
  DWORD code = 0;
  GetExitCodeProcess(watch, &code);
  EXPECT_EQ(code, 1u);
  CloseHandle(watch);
  (*child)->terminate();  // a second call finds nothing to do
}

TEST_F(ProcessWin, MissingCoreIsTheSystemsFileNotFoundText) {
  auto child = start_core(dir_ / L"sing-box-x86_64-pc-windows-msvc.exe", dir_ / L"config.json");
  ASSERT_FALSE(child.ok());
  EXPECT_EQ(child.error(), win::os_error_text(ERROR_FILE_NOT_FOUND));
}

TEST_F(ProcessWin, KillImageRunsTaskkillWithTheImageName) {
  kill_image("sing-box-x86_64-pc-windows-msvc.exe");
  kill_image("sing-box.exe");
  const std::vector<std::vector<std::string>> expected = {
      {"/IM", "sing-box-x86_64-pc-windows-msvc.exe", "/F"}, {"/IM", "sing-box.exe", "/F"}};
  EXPECT_EQ(calls(), expected);
}

TEST_F(ProcessWin, ListedWhenTasklistOutputNamesTheCore) {
  const struct {
    const wchar_t* output;
    bool listed;
  } cases[] = {
      {L"\"explorer.exe\",\"32\",\"Console\",\"1\",\"9,000 K\"\r\n", false},
      {L"\"explorer.exe\",\"32\",\"Console\",\"1\",\"9,000 K\"\r\n\"sing-box.exe\",\"40\",\"Console\",\"1\",\"20,000 K\"\r\n", true},
      {L"\"my-sing-box-helper.exe\",\"41\",\"Console\",\"1\",\"1 K\"\r\n", true},
      {L"", false},
  };
  for (const auto& c : cases) {
    SetEnvironmentVariableW(L"NIMBREL_FAKE_OUTPUT", c.output);
    EXPECT_EQ(core_process_listed(), c.listed) << win::narrow(c.output);
  }
  for (const auto& call : calls()) EXPECT_EQ(call, (std::vector<std::string>{"/FO", "CSV", "/NH"}));
}

TEST_F(ProcessWin, FailedElevatedStartCarriesTheShellsCode) {
  // Under wine "runas" needs no consent; a missing file fails before any prompt on Windows too.
  const Status started = start_core_elevated(win::narrow((dir_ / L"missing core.exe").wstring()), "C:\\a b\\config.json");
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "提权启动失败(代码 2)") << "SE_ERR_FNF";
}

TEST(CoreExecutableWin, NamesAndFallback) {
  EXPECT_EQ(core_executable_names(),
            (std::vector<std::string>{"sing-box-x86_64-pc-windows-msvc.exe", "sing-box.exe"}));
  EXPECT_EQ(core_fallback_name(), "sing-box-x86_64-pc-windows-msvc.exe");
  EXPECT_EQ(running_executable_path().filename(), std::filesystem::path(L"nimbrel_windows_tests.exe"));
}

}  // namespace
}  // namespace nimbrel
