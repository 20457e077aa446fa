// The engine's Windows files against the real API: registry values under HKCU, the core process,
// the console tools (stand-ins beside this test binary) and the elevated start.

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "common/win32.h"
#include "engine/autostart.h"
#include "engine/core_process.h"
#include "engine/system_proxy.h"

namespace nimbrel {
namespace {

constexpr wchar_t kInternetSettings[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
constexpr wchar_t kRun[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

/// A fresh wine prefix may lack the keys, which the code only opens; a Windows profile has them.
void ensure_key(const wchar_t* subkey) {
  HKEY key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, subkey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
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
  if (RegGetValueW(HKEY_CURRENT_USER, subkey, name, RRF_RT_ANY | RRF_NOEXPAND, &value.type, nullptr,
                   &size) != ERROR_SUCCESS) {
    return value;
  }
  value.data.resize(size);
  value.found = RegGetValueW(HKEY_CURRENT_USER, subkey, name, RRF_RT_ANY | RRF_NOEXPAND,
                             &value.type, value.data.data(), &size) == ERROR_SUCCESS;
  value.data.resize(size);
  return value;
}

std::string as_text(const RegistryValue& value) {
  std::wstring text(reinterpret_cast<const wchar_t*>(value.data.data()),
                    value.data.size() / sizeof(wchar_t));
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  return win::narrow(text);
}

DWORD as_dword(const RegistryValue& value) {
  DWORD v = 0xFFFFFFFF;
  if (value.type == REG_DWORD && value.data.size() == sizeof v)
    memcpy(&v, value.data.data(), sizeof v);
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

TEST(SystemProxyWin, OursOnlyWhenOnAndExactlyTheLocalListener) {
  ensure_key(kInternetSettings);
  const struct {
    DWORD enable;
    const wchar_t* server;
    bool ours;
  } cases[] = {
      {1, L"127.0.0.1:10809", true},
      {0, L"127.0.0.1:10809", false},
      {1, L"proxy.corp.example:3128", false},
      {1, L"http=127.0.0.1:10809;https=127.0.0.1:10809", false},
      {1, L"127.0.0.1:108090", false},
  };
  for (const auto& c : cases) {
    HKEY key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kInternetSettings, 0, KEY_SET_VALUE, &key),
              ERROR_SUCCESS);
    RegSetValueExW(key, L"ProxyEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&c.enable),
                   sizeof c.enable);
    RegSetValueExW(key, L"ProxyServer", 0, REG_SZ, reinterpret_cast<const BYTE*>(c.server),
                   static_cast<DWORD>((wcslen(c.server) + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    EXPECT_EQ(system_proxy_is_ours(), c.ours) << c.enable << " " << win::narrow(c.server);
  }
  ASSERT_TRUE(set_system_proxy(false).ok());
}

TEST(AutostartWin, EntryIsTheQuotedExecutablePath) {
  ensure_key(kRun);
  ASSERT_TRUE(set_autostart_entry(false).ok());
  ASSERT_TRUE(set_autostart_entry(false).ok()) << "removing a missing entry succeeds";
  EXPECT_FALSE(*autostart_entry_present());

  ASSERT_TRUE(set_autostart_entry(true).ok());
  ASSERT_TRUE(set_autostart_entry(true).ok()) << "twice overwrites";
  const RegistryValue value = read_value(kRun, L"Nimbrel");
  EXPECT_EQ(value.type, static_cast<DWORD>(REG_SZ));
  // Quoted, so a path with spaces cannot start "C:\Program.exe" instead.
  EXPECT_EQ(as_text(value), "\"" + win::narrow(running_executable_path().wstring()) + "\"");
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
    dir_ = std::filesystem::path(temp) /
           (L"nimbrel test 加速 " + std::to_wstring(GetCurrentProcessId()));
    std::filesystem::create_directories(dir_);
    log_ = dir_ / L"calls.log";
    SetEnvironmentVariableW(L"NIMBREL_FAKE_LOG", log_.c_str());
  }
  void TearDown() override {
    for (const wchar_t* name :
         {L"NIMBREL_FAKE_LOG", L"NIMBREL_FAKE_OUTPUT", L"NIMBREL_FAKE_WAIT"}) {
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
      if (line == "---")
        out.emplace_back();
      else if (!out.empty())
        out.back().push_back(line);
    }
    return out;
  }
  std::filesystem::path fake_core() {
    const auto self = running_executable_path().parent_path();
    const auto core = dir_ / L"sing-box.exe";
    std::filesystem::copy_file(self / L"taskkill.exe", core,
                               std::filesystem::copy_options::overwrite_existing);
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
  const std::vector<std::vector<std::string>> expected = {
      {"run", "-c", win::narrow(config.wstring())}};
  EXPECT_EQ(calls(), expected);
}

TEST_F(ProcessWin, TerminateEndsTheCoreWithExitCodeOne) {
  SetEnvironmentVariableW(L"NIMBREL_FAKE_WAIT", L"1");
  auto child = start_core(fake_core(), dir_ / L"config.json");
  ASSERT_TRUE(child.ok()) << child.error();
  HANDLE watch =
      OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, (*child)->id());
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

/// A stand-in process that runs until it is ended, under the file name `name`; started with no
/// call logs, so they show only what the console tools did.
std::unique_ptr<ChildProcess> run_named(const std::filesystem::path& dir, const wchar_t* name) {
  const auto self = running_executable_path().parent_path();
  std::filesystem::copy_file(self / L"taskkill.exe", dir / name,
                             std::filesystem::copy_options::overwrite_existing);
  wchar_t log[4096], who[4096];
  const DWORD n = GetEnvironmentVariableW(L"NIMBREL_FAKE_LOG", log, 4096);
  const DWORD m = GetEnvironmentVariableW(L"NIMBREL_FAKE_WHO", who, 4096);
  SetEnvironmentVariableW(L"NIMBREL_FAKE_LOG", nullptr);
  SetEnvironmentVariableW(L"NIMBREL_FAKE_WHO", nullptr);
  SetEnvironmentVariableW(L"NIMBREL_FAKE_WAIT", L"1");
  auto child = start_core(dir / name, dir / L"config.json");
  SetEnvironmentVariableW(L"NIMBREL_FAKE_WAIT", nullptr);
  if (n > 0 && n < 4096) SetEnvironmentVariableW(L"NIMBREL_FAKE_LOG", log);
  if (m > 0 && m < 4096) SetEnvironmentVariableW(L"NIMBREL_FAKE_WHO", who);
  return child.ok() ? std::move(*child) : nullptr;
}

/// Waits up to `limit` for the process to end.
bool ends_within(ChildProcess& child, DWORD limit_ms) {
  for (DWORD waited = 0; waited < limit_ms; waited += 50) {
    if (child.poll() != ChildState::kRunning) return true;
    Sleep(50);
  }
  return child.poll() != ChildState::kRunning;
}

/// Stand-in tasklist and taskkill beside this binary and in the working folder: the places a
/// bare tool name is looked up first. They must never be the ones that run. Wine's own tasklist
/// prints nothing, so the system folder gets a stand-in tasklist too, loaded in place of wine's
/// built-in one (wine's per-user DLL overrides); NIMBREL_FAKE_WHO tells which copy ran. Needs a
/// writable system folder, which a wine prefix has.
class SystemToolsWin : public ProcessWin {
 protected:
  void SetUp() override {
    ProcessWin::SetUp();
    const auto self = running_executable_path().parent_path();
    for (const wchar_t* tool : {L"tasklist.exe", L"taskkill.exe"}) {
      std::filesystem::copy_file(self / tool, dir_ / tool,
                                 std::filesystem::copy_options::overwrite_existing);
    }
    wchar_t folder[MAX_PATH];
    const UINT n = GetSystemDirectoryW(folder, MAX_PATH);
    ASSERT_GT(n, 0u);
    system_tasklist_ = std::filesystem::path(std::wstring(folder, n)) / L"tasklist.exe";
    std::error_code ec;
    std::filesystem::copy_file(system_tasklist_, dir_ / L"tasklist.exe.system",
                               std::filesystem::copy_options::overwrite_existing, ec);
    std::filesystem::copy_file(self / L"tasklist.exe", system_tasklist_,
                               std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) GTEST_SKIP() << "the system folder is not writable (runs in a wine prefix)";
    installed_ = true;
    static constexpr wchar_t kNative[] = L"native";
    RegSetKeyValueW(HKEY_CURRENT_USER, kWineOverrides, L"tasklist.exe", REG_SZ, kNative,
                    sizeof kNative);
    who_ = dir_ / L"who.log";
    SetEnvironmentVariableW(L"NIMBREL_FAKE_WHO", who_.c_str());
    wchar_t cwd[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, cwd);
    saved_cwd_ = cwd;
    SetCurrentDirectoryW(dir_.c_str());
  }
  void TearDown() override {
    if (!saved_cwd_.empty()) SetCurrentDirectoryW(saved_cwd_.c_str());
    if (installed_) {
      std::error_code ignored;
      std::filesystem::copy_file(dir_ / L"tasklist.exe.system", system_tasklist_,
                                 std::filesystem::copy_options::overwrite_existing, ignored);
    }
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kWineOverrides, L"tasklist.exe");
    SetEnvironmentVariableW(L"NIMBREL_FAKE_WHO", nullptr);
    ProcessWin::TearDown();
  }
  /// The stand-ins that ran, by full path, in order.
  std::vector<std::wstring> who_ran() {
    std::ifstream in(who_);
    std::vector<std::wstring> out;
    for (std::string line; std::getline(in, line);) out.push_back(win::wide(line));
    return out;
  }
  static constexpr wchar_t kWineOverrides[] = L"Software\\Wine\\DllOverrides";
  std::filesystem::path system_tasklist_, who_;
  std::wstring saved_cwd_;
  bool installed_ = false;
};

TEST_F(SystemToolsWin, TasklistIsTheSystemFoldersOne) {
  SetEnvironmentVariableW(L"NIMBREL_FAKE_OUTPUT",
                          L"\"sing-box.exe\",\"40\",\"Console\",\"1\",\"20,000 K\"\r\n");
  EXPECT_TRUE(core_process_listed());
  const auto ran = who_ran();
  ASSERT_EQ(ran.size(), 1u);
  EXPECT_EQ(_wcsicmp(ran[0].c_str(), system_tasklist_.c_str()), 0) << win::narrow(ran[0]);
  EXPECT_EQ(calls(), (std::vector<std::vector<std::string>>{{"/FO", "CSV", "/NH"}}));
}

TEST_F(SystemToolsWin, ListedWhenTheOutputNamesTheCore) {
  const struct {
    const wchar_t* output;
    bool listed;
  } cases[] = {
      {L"\"explorer.exe\",\"32\",\"Console\",\"1\",\"9,000 K\"\r\n", false},
      {L"\"explorer.exe\",\"32\",\"Console\",\"1\",\"9,000 "
       L"K\"\r\n\"sing-box.exe\",\"40\",\"Console\",\"1\",\"20,000 K\"\r\n",
       true},
      {L"\"my-sing-box-helper.exe\",\"41\",\"Console\",\"1\",\"1 K\"\r\n", true},
      {L"", false},
  };
  for (const auto& c : cases) {
    SetEnvironmentVariableW(L"NIMBREL_FAKE_OUTPUT", c.output);
    EXPECT_EQ(core_process_listed(), c.listed) << win::narrow(c.output);
  }
}

TEST_F(SystemToolsWin, TaskkillIsTheSystemFoldersOne) {
  // Wine's own taskkill really ends the stand-in core.
  auto core = run_named(dir_, L"sing-box.exe");
  ASSERT_TRUE(core);
  kill_image("sing-box-x86_64-pc-windows-msvc.exe");
  EXPECT_EQ(core->poll(), ChildState::kRunning) << "another image name was killed";
  kill_image("sing-box.exe");
  EXPECT_TRUE(ends_within(*core, 5000)) << "taskkill did not end the core";
  core->terminate();
  EXPECT_TRUE(who_ran().empty()) << "a taskkill beside the program or in the working folder ran";
}

TEST_F(SystemToolsWin, ElevatedKillStartsTheSystemFoldersTaskkill) {
  auto core = run_named(dir_, L"sing-box.exe");
  ASSERT_TRUE(core);
  // Under wine "runas" asks nobody; the answer is waited for.
  EXPECT_TRUE(kill_cores_elevated().ok());
  EXPECT_TRUE(ends_within(*core, 10000)) << "the elevated taskkill did not end the core";
  core->terminate();
  EXPECT_TRUE(who_ran().empty()) << "a taskkill beside the program or in the working folder ran";
}

TEST_F(ProcessWin, FailedElevatedStartCarriesTheShellsCode) {
  // Under wine "runas" needs no consent; a missing file fails before any prompt on Windows too.
  const Status started = start_core_elevated(dir_ / L"missing core.exe", L"C:\\a b\\config.json");
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "提权启动失败(代码 2)") << "SE_ERR_FNF";
}

TEST(CoreExecutableWin, NamesAndFallback) {
  EXPECT_EQ(core_executable_names(),
            (std::vector<std::string>{"sing-box-x86_64-pc-windows-msvc.exe", "sing-box.exe"}));
  EXPECT_EQ(core_fallback_name(), "sing-box-x86_64-pc-windows-msvc.exe");
  EXPECT_EQ(running_executable_path().filename(),
            std::filesystem::path(L"nimbrel_windows_tests.exe"));
}

}  // namespace
}  // namespace nimbrel
