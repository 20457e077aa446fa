// The engine's Windows files against the real API: registry values under HKCU, the core process,
// the console tools (stand-ins beside this test binary) and the elevated start.

#include <gtest/gtest.h>
#include <windows.h>
// After windows.h:
#include <tlhelp32.h>
#include <wininet.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

#include "common/base64_encode.h"
#include "common/unique_handle.h"
#include "common/win32.h"
#include "engine/app_dirs.h"
#include "engine/autostart.h"
#include "engine/core_process.h"
#include "engine/core_record.h"
#include "engine/data_files.h"
#include "engine/elevation_step.h"
#include "engine/proxy_backup.h"
#include "engine/system_proxy.h"
#include "engine/system_settings.h"

namespace nimbrel {
namespace {

constexpr wchar_t kInternetSettings[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
constexpr wchar_t kRun[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

/// A fresh wine prefix may lack the keys, which the code only opens; a Windows profile has them.
void ensure_key(const wchar_t* subkey) {
  HKEY key;
  // Opens the key when it exists and leaves its values alone. A failed assertion here returns from
  // this helper only; the calling test goes on.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, subkey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

// One registry value as raw bytes. `found` tells a missing value from one that is there but empty.
struct RegistryValue {
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
  bool found = false;
};

// Reads in two steps: a call without a buffer learns the size, the second fetches the data.
// RRF_NOEXPAND keeps a REG_EXPAND_SZ value as stored instead of replacing its variables. The last
// resize cuts the buffer to the bytes really delivered, since the first size may be larger.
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

// Answers 0xFFFFFFFF for a missing value, another type or a wrong size, so a test that expects 0
// or 1 cannot pass by accident.
DWORD as_dword(const RegistryValue& value) {
  DWORD v = 0xFFFFFFFF;
  if (value.type == REG_DWORD && value.data.size() == sizeof v)
    memcpy(&v, value.data.data(), sizeof v);
  return v;
}

// Writes the client's autostart value with a type of the test's choice. `number` counts only for
// REG_DWORD, the text for all other types. The extra unit in the size is the terminator of
// c_str(); a REG_MULTI_SZ text that already ends in one null thus gets the second null that closes
// the list.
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
  // Removes what an earlier run left, so the first switch-off meets a profile that never had a
  // proxy. The result is ignored, as the value may not exist.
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
  // The address outlives the switch-off, so it says nothing by itself about whether the proxy is
  // in use; the enable flag has to be read with it.
  EXPECT_EQ(as_text(read_value(kInternetSettings, L"ProxyServer")), "127.0.0.1:10809");
}

/// Replaces this program's import of wininet's InternetSetOptionW with a recorder, for one
/// test: the calls go out of the program, so only its import table shows them.
class InternetOptionsSeen {
 public:
  InternetOptionsSeen() {
    // Set before the import is replaced, so the recorder has a list to write to from its first
    // call. The destructor goes the other way round.
    seen_ = &options_;
    slot_ = find_import("wininet.dll", "InternetSetOptionW");
    if (slot_) original_ = swap(reinterpret_cast<ULONG_PTR>(&record));
  }
  ~InternetOptionsSeen() {
    if (slot_) swap(original_);
    seen_ = nullptr;
  }
  InternetOptionsSeen(const InternetOptionsSeen&) = delete;
  InternetOptionsSeen& operator=(const InternetOptionsSeen&) = delete;
  // Has to be asserted before the list is judged: without the hook the list stays empty, which
  // would look as if the client had told nobody.
  bool hooked() const { return slot_ != nullptr; }
  std::vector<DWORD> options() const { return options_; }

 private:
  // Stands in for the real function and does not forward the call, so while a recorder lives
  // WinInet is not notified; only the registry changes.
  static BOOL WINAPI record(HINTERNET, DWORD option, LPVOID, DWORD) {
    if (seen_) seen_->push_back(option);
    return TRUE;
  }
  // Walks the import table of the running executable in memory and returns the address of the slot
  // that holds the function's pointer, or null when it is not imported by name. Calls made from
  // inside other DLLs use their own tables and are not seen.
  static ULONG_PTR* find_import(const char* dll, const char* function) {
    auto* base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
    const auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const auto& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    // The descriptor array carries no count; an entry with a zero Name ends it.
    for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); d->Name;
         ++d) {
      if (_stricmp(reinterpret_cast<char*>(base + d->Name), dll) != 0) continue;
      // Two parallel arrays: the loader has overwritten the FirstThunk entries with function
      // addresses, so the names can only be read from OriginalFirstThunk. The same index in both
      // belongs to the same function.
      auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
      auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
      for (; names->u1.AddressOfData; ++names, ++slots) {
        // An import by ordinal has no name; its number would be taken for an offset and lead to a
        // stray read.
        if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
        const auto* by_name =
            reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
        if (strcmp(reinterpret_cast<const char*>(by_name->Name), function) == 0)
          return reinterpret_cast<ULONG_PTR*>(&slots->u1.Function);
      }
    }
    return nullptr;
  }
  // Puts `value` into the slot and returns what was there, so the same function installs the hook
  // and takes it out. The page may be read-only, hence the change of protection around the write;
  // the second VirtualProtect needs somewhere to put the old protection and reuses `old`.
  ULONG_PTR swap(ULONG_PTR value) {
    DWORD old = 0;
    VirtualProtect(slot_, sizeof *slot_, PAGE_READWRITE, &old);
    const ULONG_PTR before = *slot_;
    *slot_ = value;
    VirtualProtect(slot_, sizeof *slot_, old, &old);
    return before;
  }
  // Static because the recorder is a plain function without an object. It can serve one instance
  // at a time; a second one alive together would take over the recording.
  static inline std::vector<DWORD>* seen_ = nullptr;
  std::vector<DWORD> options_;
  ULONG_PTR* slot_ = nullptr;
  ULONG_PTR original_ = 0;
};

TEST(SystemProxyWin, RunningProgramsAreToldOfEverySwitch) {
  ensure_key(kInternetSettings);
  for (const bool enable : {true, false}) {
    SCOPED_TRACE(enable ? "on" : "off");
    // Made anew in each round, so the list starts empty and the real import is back before the
    // next switch.
    InternetOptionsSeen seen;
    ASSERT_TRUE(seen.hooked()) << "the program imports no InternetSetOptionW";
    ASSERT_TRUE(set_system_proxy(enable).ok());
    // Compared as a whole: the change notice must come before the refresh, and a missing or
    // repeated call fails as well.
    const std::vector<DWORD> expected = {INTERNET_OPTION_SETTINGS_CHANGED, INTERNET_OPTION_REFRESH};
    EXPECT_EQ(seen.options(), expected);
  }
}

TEST(SystemProxyWin, WinInetFollowsTheSwitch) {
  ensure_key(kInternetSettings);
  // Asks WinInet what it would use now, so the test covers what programs see and not just the
  // registry. The answer is "proxy " or "direct " followed by the server text, if there is one.
  const auto wininet_proxy = []() -> std::string {
    INTERNET_PER_CONN_OPTIONW options[2] = {};
    options[0].dwOption = INTERNET_PER_CONN_FLAGS;
    options[1].dwOption = INTERNET_PER_CONN_PROXY_SERVER;
    // The connection name stays null, which selects the default LAN settings.
    INTERNET_PER_CONN_OPTION_LISTW list{};
    list.dwSize = sizeof list;
    list.dwOptionCount = 2;
    list.pOptions = options;
    DWORD size = sizeof list;
    if (!InternetQueryOptionW(nullptr, INTERNET_OPTION_PER_CONNECTION_OPTION, &list, &size))
      return "query failed";
    std::string out = (options[0].Value.dwValue & PROXY_TYPE_PROXY) ? "proxy " : "direct ";
    if (options[1].Value.pszValue) {
      out += win::narrow(options[1].Value.pszValue);
      // WinInet allocates the returned string and leaves freeing it to the caller.
      GlobalFree(options[1].Value.pszValue);
    }
    return out;
  };
  ASSERT_TRUE(set_system_proxy(true).ok());
  EXPECT_EQ(wininet_proxy(), "proxy 127.0.0.1:10809");
  ASSERT_TRUE(set_system_proxy(false).ok());
  EXPECT_EQ(wininet_proxy().substr(0, 7), "direct ");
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
    // Written by hand, as set_system_proxy takes only on or off and cannot set up another
    // program's proxy.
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
  // The last case leaves the proxy enabled with an unusable port; without this the user's settings
  // would stay that way.
  ASSERT_TRUE(set_system_proxy(false).ok());
}

/// Sets the Internet Settings values of `values` as a user's settings panel would: text as REG_SZ,
/// ProxyEnable as REG_DWORD, absent ones deleted.
void set_internet_settings(const ProxySettings& values) {
  HKEY key;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kInternetSettings, 0, KEY_SET_VALUE, &key),
            ERROR_SUCCESS);
  for (const auto& v : values) {
    const std::wstring name = win::wide(v.name);
    if (!v.value) {
      RegDeleteValueW(key, name.c_str());
    } else if (v.name == "ProxyEnable") {
      const DWORD flag = std::stoul(*v.value);
      RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&flag),
                     sizeof flag);
    } else {
      const std::wstring text = win::wide(*v.value);
      RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                     static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    }
  }
  RegCloseKey(key);
}

const ProxySettings kCompanyProxy = {{"ProxyEnable", "1"},
                                     {"ProxyServer", "proxy.corp.example:3128"},
                                     {"ProxyOverride", "<local>;*.corp.example"},
                                     {"AutoConfigURL", std::nullopt}};
const ProxySettings kAutoConfig = {{"ProxyEnable", "0"},
                                   {"ProxyServer", std::nullopt},
                                   {"ProxyOverride", std::nullopt},
                                   {"AutoConfigURL", "http://wpad.corp.example/代理.pac"}};

TEST(SystemProxyWin, TheUsersValuesComeBackAndAbsentOnesStayAbsent) {
  ensure_key(kInternetSettings);
  for (const ProxySettings& before : {kCompanyProxy, kAutoConfig}) {
    set_internet_settings(before);
    const auto read = read_system_proxy();
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(*read, before);

    ASSERT_TRUE(set_system_proxy(true).ok());
    ASSERT_TRUE(system_proxy_is_ours());
    ASSERT_TRUE(restore_system_proxy(*read).ok());
    const auto after = read_system_proxy();
    ASSERT_TRUE(after.ok()) << after.error();
    EXPECT_EQ(*after, before);
    EXPECT_FALSE(system_proxy_is_ours());
    for (const auto& v : before) {
      const RegistryValue value = read_value(kInternetSettings, win::wide(v.name).c_str());
      EXPECT_EQ(value.found, v.value.has_value()) << v.name << ": absent stays absent";
      if (value.found) {
        EXPECT_EQ(value.type, static_cast<DWORD>(v.name == "ProxyEnable" ? REG_DWORD : REG_SZ));
      }
    }
  }
  ASSERT_TRUE(set_system_proxy(false).ok());
}

TEST(SystemProxyWin, WhatCannotBeGivenBackAsItWasIsRefused) {
  ensure_key(kInternetSettings);
  set_internet_settings(kCompanyProxy);
  // Nothing is written when one value of the set is wrong.
  for (const ProxySettings& bad : {ProxySettings{{"ProxyServer", "a:1"}, {"ProxyEnable", "yes"}},
                                   ProxySettings{{"ProxyServer", "a:1"}, {"ProxyBypass", "x"}}}) {
    EXPECT_FALSE(restore_system_proxy(bad).ok());
    EXPECT_EQ(*read_system_proxy(), kCompanyProxy);
  }
  // A switch stored as text could not be written back as it was.
  HKEY key;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kInternetSettings, 0, KEY_SET_VALUE, &key),
            ERROR_SUCCESS);
  RegSetValueExW(key, L"ProxyEnable", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"1"),
                 2 * sizeof(wchar_t));
  RegCloseKey(key);
  const auto read = read_system_proxy();
  ASSERT_FALSE(read.ok());
  EXPECT_TRUE(read.error().starts_with("无法读取系统代理设置 ProxyEnable：")) << read.error();
  set_internet_settings({{"ProxyEnable", "0"}});
}

// The whole road on the real registry and data folder: saved before the switch, given back after.
TEST(SystemProxyWin, AConnectionGivesTheUsersSettingsBack) {
  ensure_key(kInternetSettings);
  const SystemSettings system = make_system_settings();
  const DataFiles files = make_data_files();
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("nimbrel-proxy-" + std::to_string(GetCurrentProcessId()));
  std::filesystem::create_directories(dir);
  for (const ProxySettings& before : {kCompanyProxy, kAutoConfig}) {
    set_internet_settings(before);
    ASSERT_TRUE(switch_on_system_proxy(system, files, dir).ok());
    EXPECT_TRUE(system_proxy_is_ours());
    EXPECT_TRUE(std::filesystem::exists(dir / kProxyBackupName));
    // While connected no script of the user's sends the traffic past the core.
    EXPECT_FALSE(read_value(kInternetSettings, L"AutoConfigURL").found);
    // A second switch while ours (a reconnect) keeps the user's values.
    ASSERT_TRUE(switch_on_system_proxy(system, files, dir).ok());

    const GiveBack done = give_back_system_proxy(system, files, dir);
    EXPECT_EQ(done.action, GiveBackAction::kRestore);
    EXPECT_TRUE(done.status.ok()) << done.status.error();
    EXPECT_EQ(*read_system_proxy(), before);
    EXPECT_FALSE(std::filesystem::exists(dir / kProxyBackupName));
  }
  std::filesystem::remove_all(dir);
  set_internet_settings({{"ProxyEnable", "0"}});
}

TEST(AutostartWin, EntryIsTheQuotedExecutablePath) {
  ensure_key(kRun);
  // Clears what an earlier run may have left, so that the second call surely meets a missing
  // entry.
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
  // Reads the registry directly: the value itself has to be gone, not merely emptied.
  EXPECT_FALSE(read_value(kRun, L"Nimbrel").found);
}

TEST(AutostartWin, OnlyTextTypesCount) {
  ensure_key(kRun);
  // The long path has 3 + 3000 + 4 = 3007 characters, so with its terminator it takes 6016 bytes.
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
    // The 1 is used by the REG_DWORD case alone.
    write_run_value(c.type, c.data, 1);
    auto present = autostart_entry_present();
    // A value of a foreign type is no error: the query succeeds and answers "not present".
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
    clear_record();
  }
  /// The record of started cores lives in the prefix's data folder, shared by every test.
  static std::filesystem::path record_file() { return *resolve_app_data_dir() / L"cores.txt"; }
  static void clear_record() {
    std::error_code ignored;
    std::filesystem::remove(record_file(), ignored);
  }
  void TearDown() override {
    for (const wchar_t* name :
         {L"NIMBREL_FAKE_LOG", L"NIMBREL_FAKE_OUTPUT", L"NIMBREL_FAKE_WAIT", L"NIMBREL_FAKE_WHO",
          L"NIMBREL_FAKE_PID", L"NIMBREL_FAKE_STDIN", L"NIMBREL_FAKE_EXIT"}) {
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
  /// The built elevation step, copied beside the stand-in core as the installer puts it beside
  /// the real one.
  std::filesystem::path elevation_step(const std::filesystem::path& dir) {
    const auto built = running_executable_path().parent_path().parent_path() / kElevationStepName;
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(built, dir / kElevationStepName,
                               std::filesystem::copy_options::overwrite_existing);
    return dir / kElevationStepName;
  }
  std::filesystem::path dir_, log_;
};

std::string slurp(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool wait_for_file(const std::filesystem::path& file) {
  for (int i = 0; i < 200; ++i) {
    if (std::filesystem::exists(file)) return true;
    Sleep(50);
  }
  return false;
}

/// Runs `exe` with the command line `arguments` and returns its exit code once it has ended.
std::optional<DWORD> run_to_end(const std::filesystem::path& exe, const std::wstring& arguments) {
  std::wstring line = L"\"" + exe.wstring() + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                      nullptr, &startup, &info)) {
    return std::nullopt;
  }
  const win::UniqueHandle process(info.hProcess), thread(info.hThread);
  DWORD code = 0;
  if (WaitForSingleObject(process.get(), 20000) != WAIT_OBJECT_0 ||
      !GetExitCodeProcess(process.get(), &code)) {
    TerminateProcess(process.get(), 1);
    return std::nullopt;
  }
  return code;
}

TEST_F(ProcessWin, CoreGetsRunDashCAndTheConfigPathAsOneArgument) {
  // If the path went unquoted, its spaces would split it and the call would show more than three
  // arguments.
  const std::filesystem::path config = dir_ / L"my config 配置.json";
  auto child = start_core(fake_core(), config);
  ASSERT_TRUE(child.ok()) << child.error();
  EXPECT_NE((*child)->id(), 0u);
  while ((*child)->poll() == ChildState::kRunning) Sleep(10);
  // Asked once more after the end was seen: the answer has to stay the same.
  EXPECT_EQ((*child)->poll(), ChildState::kExited);
  const std::vector<std::vector<std::string>> expected = {
      {"run", "-c", win::narrow(config.wstring())}};
  EXPECT_EQ(calls(), expected);
}

TEST_F(ProcessWin, TerminateEndsTheCoreWithExitCodeOne) {
  SetEnvironmentVariableW(L"NIMBREL_FAKE_WAIT", L"1");
  auto child = start_core(fake_core(), dir_ / L"config.json");
  ASSERT_TRUE(child.ok()) << child.error();
  // A handle of the test's own keeps the ended process's exit code readable whatever the child
  // object does with its handle. SYNCHRONIZE is for the wait, the query right for the exit code.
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
  // The expected text is taken from the system by error code, so the check does not depend on the
  // display language.
  EXPECT_EQ(child.error(), win::os_error_text(ERROR_FILE_NOT_FOUND));
}

/// A stand-in process that runs until it is ended, under the file name `name`; started with no
/// call logs, so they show only what the console tools did.
std::unique_ptr<ChildProcess> run_named(const std::filesystem::path& dir, const wchar_t* name) {
  const auto self = running_executable_path().parent_path();
  std::filesystem::copy_file(self / L"taskkill.exe", dir / name,
                             std::filesystem::copy_options::overwrite_existing);
  wchar_t log[4096], who[4096];
  // The result is 0 for an unset variable and the needed size when the buffer is too small, so
  // only lengths from 1 to 4095 mean a text that was read whole and may be put back below.
  const DWORD n = GetEnvironmentVariableW(L"NIMBREL_FAKE_LOG", log, 4096);
  const DWORD m = GetEnvironmentVariableW(L"NIMBREL_FAKE_WHO", who, 4096);
  // A child gets its copy of the environment when it is created, so the logs need to be hidden
  // only around the start.
  SetEnvironmentVariableW(L"NIMBREL_FAKE_LOG", nullptr);
  SetEnvironmentVariableW(L"NIMBREL_FAKE_WHO", nullptr);
  SetEnvironmentVariableW(L"NIMBREL_FAKE_WAIT", L"1");
  auto child = start_core(dir / name, dir / L"config.json");
  // Cleared, not put back: a caller that set the wait flag itself has to set it again afterwards.
  SetEnvironmentVariableW(L"NIMBREL_FAKE_WAIT", nullptr);
  if (n > 0 && n < 4096) SetEnvironmentVariableW(L"NIMBREL_FAKE_LOG", log);
  if (m > 0 && m < 4096) SetEnvironmentVariableW(L"NIMBREL_FAKE_WHO", who);
  return child.ok() ? std::move(*child) : nullptr;
}

/// Another program's copy of the core: started here, never through start_core, so never recorded.
class ForeignProcess {
 public:
  ForeignProcess(const std::filesystem::path& dir, const wchar_t* name) {
    const auto self = running_executable_path().parent_path();
    std::filesystem::create_directories(dir);
    const auto exe = dir / name;
    std::filesystem::copy_file(self / L"taskkill.exe", exe,
                               std::filesystem::copy_options::overwrite_existing);
    // CreateProcessW may write into the command line, so it needs a buffer of its own and not a
    // literal.
    std::wstring line = L"\"" + exe.wstring() + L"\" run -c other.json";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // It waits until ended and tells nothing: the call logs show only what the client did.
    std::wstring environment = L"NIMBREL_FAKE_WAIT=1";
    // An environment block ends with two nulls: this one closes the variable, the string's own
    // terminator closes the block.
    environment.push_back(L'\0');
    if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE,
                        CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, environment.data(), nullptr,
                        &startup, &info_)) {
      // Zeroed handles make started() false and the destructor do nothing.
      info_ = {};
    }
  }
  ~ForeignProcess() {
    if (!info_.hProcess) return;
    TerminateProcess(info_.hProcess, 0);
    // Termination is asynchronous. Waiting here lets the fixture, whose TearDown runs later,
    // delete the executable.
    WaitForSingleObject(info_.hProcess, 5000);
    CloseHandle(info_.hThread);
    CloseHandle(info_.hProcess);
  }
  ForeignProcess(const ForeignProcess&) = delete;
  ForeignProcess& operator=(const ForeignProcess&) = delete;
  bool started() const { return info_.hProcess != nullptr; }
  // Meaningful only after started() was true; with a null handle the wait fails and this answers
  // false.
  bool running() const { return WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT; }
  DWORD pid() const { return info_.dwProcessId; }
  // The creation time in steps of 100 nanoseconds. Process ids are reused, so id and time together
  // tell one process from a later one. GetProcessTimes wants all four outputs even when one is
  // needed.
  uint64_t created() const {
    FILETIME c, e, k, u;
    GetProcessTimes(info_.hProcess, &c, &e, &k, &u);
    return (static_cast<uint64_t>(c.dwHighDateTime) << 32) | c.dwLowDateTime;
  }

 private:
  PROCESS_INFORMATION info_{};
};

TEST_F(ProcessWin, AnotherProgramsCoreOfTheSameNameIsLeftAlone) {
  // One stranger for each name the core can have, so a match by file name alone would be caught
  // either way.
  ForeignProcess other(dir_ / L"other program", L"sing-box.exe");
  ForeignProcess other_long(dir_ / L"other program", L"sing-box-x86_64-pc-windows-msvc.exe");
  ASSERT_TRUE(other.started() && other_long.started());
  EXPECT_FALSE(core_process_listed()) << "another program's core counted as ours";

  auto ours = run_named(dir_, L"sing-box.exe");
  ASSERT_TRUE(ours);
  EXPECT_TRUE(core_process_listed());
  kill_image("sing-box-x86_64-pc-windows-msvc.exe");
  EXPECT_EQ(ours->poll(), ChildState::kRunning) << "another image name was killed";
  kill_image("sing-box.exe");
  // Polled right after the call with no wait, so kill_image must not return before the process has
  // ended.
  EXPECT_EQ(ours->poll(), ChildState::kExited) << "our core outlived the kill";
  EXPECT_FALSE(core_process_listed());
  EXPECT_FALSE(std::filesystem::exists(record_file())) << "an ended core stays in the record";

  EXPECT_TRUE(other.running() && other_long.running()) << "another program's core was ended";
}

TEST_F(ProcessWin, CoreOfAnEndedRunIsStillOurs) {
  // The client crashed: the record outlives the process that made it, and its handles.
  auto orphan = run_named(dir_, L"sing-box.exe");
  ASSERT_TRUE(orphan);
  // Opened while the child object still exists; from then on the id cannot pass to another
  // process.
  HANDLE watch = OpenProcess(SYNCHRONIZE, FALSE, orphan->id());
  ASSERT_NE(watch, nullptr);
  // Drops the client's handle without terminate(). The core is expected to live on, found through
  // the record only.
  orphan.reset();
  EXPECT_TRUE(core_process_listed());
  kill_image("sing-box.exe");
  EXPECT_EQ(WaitForSingleObject(watch, 0), WAIT_OBJECT_0) << "the orphaned core still runs";
  CloseHandle(watch);
}

TEST_F(ProcessWin, RecordedIdOfAnotherProcessIsNotOurs) {
  ForeignProcess other(dir_ / L"other program", L"sing-box.exe");
  ASSERT_TRUE(other.started());
  // Our core of that id ended long ago and the system gave the id to another program's core.
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"reused id",
       encode_core_records({{other.pid(), other.created() - 10'000'000, "sing-box.exe", false}})},
      {"damaged line", std::to_string(other.pid()) + " x 73696e672d626f782e657865 child\n"},
  };
  // 10'000'000 steps of 100 nanoseconds are one second: the first record has the right id and name
  // but a creation time one second too early.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the next line looks for it.
    std::ofstream(record_file(), std::ios::binary) << c.text;
    EXPECT_FALSE(core_process_listed());
    kill_image("sing-box.exe");
    EXPECT_TRUE(other.running());
    EXPECT_FALSE(std::filesystem::exists(record_file())) << "the stale entry stays";
  }
}

/// Live processes this test program started under the file name `name` (Toolhelp).
int children_named(const wchar_t* name) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  // -1, so that a failed snapshot does not pass for "no such process" where 0 is expected.
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  int count = 0;
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless the size is filled in first.
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    // Limited to this program's own children, so a core the user runs meanwhile is not counted.
    // File names compare without regard to case.
    if (entry.th32ParentProcessID == GetCurrentProcessId() && _wcsicmp(entry.szExeFile, name) == 0)
      ++count;
  }
  CloseHandle(snapshot);
  return count;
}

TEST_F(ProcessWin, UnwritableRecordFailsTheStartAndEndsTheCore) {
  // A folder in the record's place: the start cannot be recorded.
  std::filesystem::create_directories(record_file());
  SetEnvironmentVariableW(L"NIMBREL_FAKE_WAIT", L"1");
  auto child = start_core(fake_core(), dir_ / L"config.json");
  SetEnvironmentVariableW(L"NIMBREL_FAKE_WAIT", nullptr);
  // Done before the assertions: a failure there returns at once and would leave the folder in the
  // shared place.
  std::filesystem::remove_all(record_file());
  ASSERT_FALSE(child.ok()) << "a core nobody could find again was started";
  EXPECT_FALSE(child.error().empty());
  EXPECT_EQ(children_named(L"sing-box.exe"), 0) << "the unrecorded core still runs";
}

/// A stand-in taskkill in the system folder (loaded in place of wine's built-in one through the
/// per-user DLL overrides), and stand-ins beside this binary and in the working folder: the
/// places a bare tool name is looked up first, which must never be the ones that run.
/// NIMBREL_FAKE_WHO tells which copy ran. Needs a writable system folder, which a wine prefix has.
class SystemToolsWin : public ProcessWin {
 protected:
  void SetUp() override {
    ProcessWin::SetUp();
    const auto self = running_executable_path().parent_path();
    // The copy in the working folder: if it were run by its bare name, the path it logs would
    // differ from the system folder's.
    std::filesystem::copy_file(self / L"taskkill.exe", dir_ / L"taskkill.exe",
                               std::filesystem::copy_options::overwrite_existing);
    wchar_t folder[MAX_PATH];
    const UINT n = GetSystemDirectoryW(folder, MAX_PATH);
    ASSERT_GT(n, 0u);
    system_taskkill_ = std::filesystem::path(std::wstring(folder, n)) / L"taskkill.exe";
    std::error_code ec;
    std::filesystem::copy_file(system_taskkill_, dir_ / L"taskkill.exe.system",
                               std::filesystem::copy_options::overwrite_existing, ec);
    std::filesystem::copy_file(self / L"taskkill.exe", system_taskkill_,
                               std::filesystem::copy_options::overwrite_existing, ec);
    // Skips the test body, but TearDown still runs and has to cope with a half-finished setup.
    if (ec) GTEST_SKIP() << "the system folder is not writable (runs in a wine prefix)";
    // Set only once the system's copy has been replaced, so that TearDown writes back nothing
    // after a skipped setup.
    installed_ = true;
    static constexpr wchar_t kNative[] = L"native";
    RegSetKeyValueW(HKEY_CURRENT_USER, kWineOverrides, L"taskkill.exe", REG_SZ, kNative,
                    sizeof kNative);
    who_ = dir_ / L"who.log";
    SetEnvironmentVariableW(L"NIMBREL_FAKE_WHO", who_.c_str());
    wchar_t cwd[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, cwd);
    // Empty until here, which tells TearDown that the working folder was never changed.
    saved_cwd_ = cwd;
    SetCurrentDirectoryW(dir_.c_str());
  }
  // Must finish before the base class deletes the scratch folder: the saved taskkill lies in it,
  // and Windows does not remove a folder that is a process's working folder.
  void TearDown() override {
    if (!saved_cwd_.empty()) SetCurrentDirectoryW(saved_cwd_.c_str());
    if (installed_) {
      std::error_code ignored;
      std::filesystem::copy_file(dir_ / L"taskkill.exe.system", system_taskkill_,
                                 std::filesystem::copy_options::overwrite_existing, ignored);
    }
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kWineOverrides, L"taskkill.exe");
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
  /// The elevated start is not waited for by the client.
  bool wait_for_calls(size_t count) {
    // Waits at most 200 times 50 ms, about ten seconds, and then reports what is there.
    for (int i = 0; i < 200 && calls().size() < count; ++i) Sleep(50);
    return calls().size() >= count;
  }
  static constexpr wchar_t kWineOverrides[] = L"Software\\Wine\\DllOverrides";
  std::filesystem::path system_taskkill_, who_;
  std::wstring saved_cwd_;
  bool installed_ = false;
};

TEST_F(SystemToolsWin, ElevatedKillNamesOnlyOurCoresToTheSystemFoldersTaskkill) {
  ForeignProcess other(dir_ / L"other program", L"sing-box.exe");
  ASSERT_TRUE(other.started());
  EXPECT_TRUE(kill_cores_elevated().ok());
  // Nothing signals that no tool was started, so a wrongly started one is given half a second to
  // write its log.
  Sleep(500);
  EXPECT_TRUE(calls().empty()) << "elevation asked for with no core of ours";

  auto ours = run_named(dir_, L"sing-box.exe");
  ASSERT_TRUE(ours);
  EXPECT_TRUE(kill_cores_elevated().ok());
  ASSERT_TRUE(wait_for_calls(1));
  // Only our core's id may appear; ending by image name would have hit the other program's core as
  // well.
  const std::vector<std::vector<std::string>> expected = {
      {"/F", "/PID", std::to_string(ours->id())}};
  EXPECT_EQ(calls(), expected);
  const auto ran = who_ran();
  ASSERT_EQ(ran.size(), 1u);
  // Windows paths ignore case, so the same file may be spelled differently.
  EXPECT_EQ(_wcsicmp(ran[0].c_str(), system_taskkill_.c_str()), 0) << win::narrow(ran[0]);
  ours->terminate();
}

TEST_F(ProcessWin, ElevatedCoreIsRecordedAndEndedByItsId) {
  ForeignProcess other(dir_ / L"other program", L"sing-box.exe");
  ASSERT_TRUE(other.started());
  // Under wine "runas" asks nobody and hands back the process like Windows after consent.
  SetEnvironmentVariableW(L"NIMBREL_FAKE_WAIT", L"1");
  elevation_step(dir_);
  const Status started = start_core_elevated(fake_core(), dir_ / L"config.json", "{}");
  SetEnvironmentVariableW(L"NIMBREL_FAKE_WAIT", nullptr);
  ASSERT_TRUE(started.ok()) << started.error();
  const auto recorded = decode_core_records([&] {
    std::ifstream in(record_file(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }());
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_TRUE(recorded[0].elevated);
  EXPECT_EQ(recorded[0].exe, "sing-box.exe");
  EXPECT_NE(recorded[0].pid, other.pid());
  EXPECT_TRUE(core_process_listed());
  // Wine's own taskkill, by the recorded id.
  EXPECT_TRUE(kill_cores_elevated().ok());
  bool ended = false;
  for (int i = 0; i < 200 && !ended; ++i) {
    ended = !core_process_listed();
    if (!ended) Sleep(50);
  }
  EXPECT_TRUE(ended) << "the elevated taskkill did not end our core";
  EXPECT_TRUE(other.running()) << "another program's core was ended";
  kill_image("sing-box.exe");  // not elevated under wine: ends it where the taskkill did not
}

TEST_F(ProcessWin, FailedElevatedStartCarriesTheShellsCode) {
  // Under wine "runas" needs no consent; a missing file fails before any prompt on Windows too.
  const Status started =
      start_core_elevated(dir_ / L"missing core.exe", L"C:\\a b\\config.json", "{}");
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "提权启动失败(代码 2)") << "SE_ERR_FNF";
  // A core without the step beside it: the shell finds nothing to start.
  const Status no_step = start_core_elevated(fake_core(), dir_ / L"config.json", "{}");
  ASSERT_FALSE(no_step.ok());
  EXPECT_EQ(no_step.error(), "提权启动失败(代码 2)");
  EXPECT_TRUE(calls().empty());
}

TEST_F(ProcessWin, ElevatedStartRunsTheCoreBesideTheStepWithTheTextAndEndsItWithTheStep) {
  fake_core();
  elevation_step(dir_);
  // The user's file says something else: it is never what the core gets.
  std::ofstream(dir_ / L"config.json") << "not a config";
  const auto input = dir_ / L"core input.txt";
  const auto pid_file = dir_ / L"core pid.txt";
  const auto who = dir_ / L"who.txt";
  SetEnvironmentVariableW(L"NIMBREL_FAKE_STDIN", input.c_str());
  SetEnvironmentVariableW(L"NIMBREL_FAKE_PID", pid_file.c_str());
  SetEnvironmentVariableW(L"NIMBREL_FAKE_WHO", who.c_str());
  SetEnvironmentVariableW(L"NIMBREL_FAKE_WAIT", L"1");
  const std::string text = "{\"log\": {\"level\": \"error\"}, \"tag\": \"加速 \\u0000\"}\n";
  const Status started = start_core_elevated(dir_ / L"sing-box.exe", dir_ / L"config.json", text);
  for (const wchar_t* name :
       {L"NIMBREL_FAKE_STDIN", L"NIMBREL_FAKE_PID", L"NIMBREL_FAKE_WHO", L"NIMBREL_FAKE_WAIT"}) {
    SetEnvironmentVariableW(name, nullptr);
  }
  ASSERT_TRUE(started.ok()) << started.error();
  ASSERT_TRUE(wait_for_file(input)) << "the core got no configuration";
  EXPECT_EQ(slurp(input), text);
  EXPECT_EQ(calls(), (std::vector<std::vector<std::string>>{{"run", "-c", "stdin"}}));
  EXPECT_EQ(slurp(who), win::narrow((dir_ / L"sing-box.exe").wstring()) + "\n");

  // What the client recorded is the step, which stands for the core.
  const DWORD core_pid = std::stoul(slurp(pid_file));
  const auto recorded = decode_core_records(slurp(record_file()));
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_TRUE(recorded[0].elevated);
  EXPECT_NE(recorded[0].pid, core_pid);
  const win::UniqueHandle core(OpenProcess(SYNCHRONIZE, FALSE, core_pid));
  ASSERT_TRUE(core);
  EXPECT_EQ(WaitForSingleObject(core.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  // The elevated kill ends the step by its id; its job takes the core with it.
  EXPECT_TRUE(kill_cores_elevated().ok());
  EXPECT_EQ(WaitForSingleObject(core.get(), 10000), static_cast<DWORD>(WAIT_OBJECT_0))
      << "the core outlived the step it was started by";
  EXPECT_FALSE(core_process_listed());
}

TEST_F(ProcessWin, ElevationStepTakesNothingButTheConfigurationAndExitsAsTheCore) {
  fake_core();
  const auto step = elevation_step(dir_);
  // A core of someone else's choosing, which must never run.
  const auto elsewhere = dir_ / L"elsewhere";
  std::filesystem::create_directories(elsewhere);
  std::filesystem::copy_file(fake_core(), elsewhere / L"sing-box.exe");
  const std::wstring config = win::wide(encode_base64("{}"));
  const std::wstring other_core = L"\"" + (elsewhere / L"sing-box.exe").wstring() + L"\"";
  const auto input = dir_ / L"core input.txt";
  const auto who = dir_ / L"who.txt";
  SetEnvironmentVariableW(L"NIMBREL_FAKE_STDIN", input.c_str());
  SetEnvironmentVariableW(L"NIMBREL_FAKE_WHO", who.c_str());
  SetEnvironmentVariableW(L"NIMBREL_FAKE_EXIT", L"7");
  const struct {
    const char* name;
    std::wstring arguments;
    DWORD code;
  } cases[] = {
      {"a core's path", other_core, kStepBadArguments},
      {"the core's way to a file", L"run -c \"" + (dir_ / L"config.json").wstring() + L"\"",
       kStepBadArguments},
      {"the configuration and a core's path", config + L" " + other_core, kStepBadArguments},
      {"a core's path and the configuration", other_core + L" " + config, kStepBadArguments},
      {"not base64", L"{}", kStepBadArguments},
      {"nothing", L"", kStepBadArguments},
      {"the configuration alone", config, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(who);
    EXPECT_EQ(run_to_end(step, c.arguments), c.code);
    if (c.code == kStepBadArguments) {
      EXPECT_FALSE(std::filesystem::exists(who)) << "a core ran";
    } else {
      EXPECT_EQ(slurp(who), win::narrow((dir_ / L"sing-box.exe").wstring()) + "\n");
      EXPECT_EQ(slurp(input), "{}");
    }
  }
  // Without a core beside it, the step starts none, wherever one is named.
  const auto alone = elevation_step(dir_ / L"alone");
  std::filesystem::remove(who);
  EXPECT_EQ(run_to_end(alone, config), kStepNoCore);
  EXPECT_EQ(run_to_end(alone, config + L" " + other_core), kStepBadArguments);
  EXPECT_FALSE(std::filesystem::exists(who));
}

TEST(CoreExecutableWin, NamesAndFallback) {
  // The order is part of the check, as the names are looked up in it. The fake services in
  // engine_fakes.h repeat this list by hand, so a change belongs in both places.
  EXPECT_EQ(core_executable_names(),
            (std::vector<std::string>{"sing-box-x86_64-pc-windows-msvc.exe", "sing-box.exe"}));
  EXPECT_EQ(core_fallback_name(), "sing-box-x86_64-pc-windows-msvc.exe");
  EXPECT_EQ(running_executable_path().filename(),
            std::filesystem::path(L"nimbrel_windows_tests.exe"));
}

}  // namespace
}  // namespace nimbrel
