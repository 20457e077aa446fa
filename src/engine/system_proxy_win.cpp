// Windows: the per-user Internet Settings in the registry.

#include <windows.h>
// After windows.h:
#include <wininet.h>

#include <algorithm>
#include <cwchar>
#include <optional>
#include <string>

#include "common/win32.h"
#include "engine/core_ports.h"
#include "engine/system_proxy.h"

namespace nimbrel {

Status set_system_proxy(bool enable) {
  HKEY key = nullptr;
  // Opened, never created.
  LSTATUS rc = RegOpenKeyExW(HKEY_CURRENT_USER,
                             L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings", 0,
                             KEY_SET_VALUE, &key);
  if (rc != ERROR_SUCCESS) return Error{win::os_error_text(static_cast<DWORD>(rc))};
  const DWORD flag = enable ? 1 : 0;
  rc = RegSetValueExW(key, L"ProxyEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&flag),
                      sizeof flag);
  if (rc == ERROR_SUCCESS && enable) {
    // Switching off leaves the last server in place.
    const std::wstring server = win::wide(core_address(kCoreHttpPort));
    rc = RegSetValueExW(key, L"ProxyServer", 0, REG_SZ,
                        reinterpret_cast<const BYTE*>(server.c_str()),
                        static_cast<DWORD>((server.size() + 1) * sizeof(wchar_t)));
  }
  if (rc == ERROR_SUCCESS && enable) {
    // A configuration script wins over the server: while connected it would send the traffic
    // past the core. The user's script is in the saved settings and comes back with them.
    rc = RegDeleteValueW(key, L"AutoConfigURL");
    if (rc == ERROR_FILE_NOT_FOUND) rc = ERROR_SUCCESS;
  }
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return Error{win::os_error_text(static_cast<DWORD>(rc))};
  // Programs that read the settings once (WinINet's users) follow only when told; a failure to
  // tell leaves them where a restart would put them, so it is no error of the switch.
  InternetSetOptionW(nullptr, INTERNET_OPTION_SETTINGS_CHANGED, nullptr, 0);
  InternetSetOptionW(nullptr, INTERNET_OPTION_REFRESH, nullptr, 0);
  return {};
}

namespace {

constexpr wchar_t kInternetSettings[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
constexpr char kEnableName[] = "ProxyEnable";
// Beside the switch's own two: the exceptions and the automatic configuration script.
constexpr const char* kTextNames[] = {"ProxyServer", "ProxyOverride", "AutoConfigURL"};

Error read_error(const char* name, LSTATUS rc) {
  return Error{std::string("无法读取系统代理设置 ") + name + "：" +
               win::os_error_text(static_cast<DWORD>(rc))};
}

// A value of another type than Windows gives it could not be written back as it was: an error.
Result<std::optional<std::string>> read_enable(HKEY key) {
  DWORD value = 0;
  DWORD size = sizeof value;
  const LSTATUS rc = RegGetValueW(key, nullptr, win::wide(kEnableName).c_str(), RRF_RT_REG_DWORD,
                                  nullptr, &value, &size);
  if (rc == ERROR_FILE_NOT_FOUND) return std::optional<std::string>();
  if (rc != ERROR_SUCCESS) return read_error(kEnableName, rc);
  return std::optional(std::to_string(value));
}

Result<std::optional<std::string>> read_text(HKEY key, const char* name) {
  const std::wstring wide_name = win::wide(name);
  std::wstring text;
  LSTATUS rc;
  DWORD size = 0;
  // The size may grow between the two calls.
  do {
    rc = RegGetValueW(key, nullptr, wide_name.c_str(), RRF_RT_REG_SZ, nullptr, nullptr, &size);
    if (rc != ERROR_SUCCESS) break;
    text.resize(size / sizeof(wchar_t) + 1);
    size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    rc = RegGetValueW(key, nullptr, wide_name.c_str(), RRF_RT_REG_SZ, nullptr, text.data(), &size);
  } while (rc == ERROR_MORE_DATA);
  if (rc == ERROR_FILE_NOT_FOUND) return std::optional<std::string>();
  if (rc != ERROR_SUCCESS) return read_error(name, rc);
  text.resize(wcsnlen(text.c_str(), text.size()));
  return std::optional(win::narrow(text));
}

struct Key {
  HKEY handle = nullptr;
  ~Key() {
    if (handle) RegCloseKey(handle);
  }
};

bool parse_dword(const std::string& text, DWORD& out) {
  if (text.empty() || text.size() > 10) return false;
  unsigned long long value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 0xFFFFFFFFull) return false;
  out = static_cast<DWORD>(value);
  return true;
}

LSTATUS write_value(HKEY key, const ProxyValue& v) {
  const std::wstring name = win::wide(v.name);
  if (!v.value) {
    const LSTATUS rc = RegDeleteValueW(key, name.c_str());
    return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc;
  }
  if (v.name == kEnableName) {
    DWORD flag = 0;
    parse_dword(*v.value, flag);
    return RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&flag),
                          sizeof flag);
  }
  const std::wstring text = win::wide(*v.value);
  return RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

bool known_name(const std::string& name) {
  if (name == kEnableName) return true;
  for (const char* text_name : kTextNames) {
    if (name == text_name) return true;
  }
  return false;
}

}  // namespace

bool system_proxy_is_ours() {
  const auto now = read_system_proxy();
  return now && proxy_is_ours(*now, own_system_proxy_settings());
}

Result<ProxySettings> read_system_proxy() {
  Key key;
  const LSTATUS rc =
      RegOpenKeyExW(HKEY_CURRENT_USER, kInternetSettings, 0, KEY_QUERY_VALUE, &key.handle);
  ProxySettings out;
  // No key: nothing set, as in a profile that never had a proxy.
  if (rc == ERROR_FILE_NOT_FOUND) {
    out.push_back({kEnableName, std::nullopt});
    for (const char* name : kTextNames) out.push_back({name, std::nullopt});
    return out;
  }
  if (rc != ERROR_SUCCESS) return read_error("Internet Settings", rc);
  NIMBREL_TRY_ASSIGN(auto enable, read_enable(key.handle));
  out.push_back({kEnableName, std::move(enable)});
  for (const char* name : kTextNames) {
    NIMBREL_TRY_ASSIGN(auto text, read_text(key.handle, name));
    out.push_back({name, std::move(text)});
  }
  return out;
}

Status restore_system_proxy(const ProxySettings& settings) {
  for (const auto& v : settings) {
    DWORD flag;
    if (!known_name(v.name) || (v.name == kEnableName && v.value && !parse_dword(*v.value, flag))) {
      return Error{"无法恢复系统代理设置：" + v.name + " 无效"};
    }
  }
  {
    Key key;
    LSTATUS rc = RegOpenKeyExW(HKEY_CURRENT_USER, kInternetSettings, 0, KEY_SET_VALUE, &key.handle);
    if (rc != ERROR_SUCCESS) return Error{win::os_error_text(static_cast<DWORD>(rc))};
    // The switch last: no program sees it on with servers not yet written.
    for (const bool enable_pass : {false, true}) {
      for (const auto& v : settings) {
        if ((v.name == kEnableName) != enable_pass) continue;
        rc = write_value(key.handle, v);
        if (rc != ERROR_SUCCESS) return Error{win::os_error_text(static_cast<DWORD>(rc))};
      }
    }
  }
  InternetSetOptionW(nullptr, INTERNET_OPTION_SETTINGS_CHANGED, nullptr, 0);
  InternetSetOptionW(nullptr, INTERNET_OPTION_REFRESH, nullptr, 0);
  const auto now = read_system_proxy();
  if (!now) return Error{now.error()};
  for (const auto& v : settings) {
    if (std::find(now->begin(), now->end(), v) == now->end()) return Error{kProxyNotRestoredText};
  }
  return {};
}

ProxySettings own_system_proxy_settings() {
  return {{kEnableName, "1"}, {"ProxyServer", core_address(kCoreHttpPort)}};
}

}  // namespace nimbrel
