// Windows: the per-user Internet Settings in the registry.

#include <windows.h>
// After windows.h:
#include <wininet.h>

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
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return Error{win::os_error_text(static_cast<DWORD>(rc))};
  // Programs that read the settings once (WinINet's users) follow only when told; a failure to
  // tell leaves them where a restart would put them, so it is no error of the switch.
  InternetSetOptionW(nullptr, INTERNET_OPTION_SETTINGS_CHANGED, nullptr, 0);
  InternetSetOptionW(nullptr, INTERNET_OPTION_REFRESH, nullptr, 0);
  return {};
}

bool system_proxy_is_ours() {
  constexpr wchar_t kKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
  DWORD enabled = 0;
  DWORD size = sizeof enabled;
  if (RegGetValueW(HKEY_CURRENT_USER, kKey, L"ProxyEnable", RRF_RT_REG_DWORD, nullptr, &enabled,
                   &size) != ERROR_SUCCESS ||
      enabled != 1) {
    return false;
  }
  wchar_t server[64] = {};
  size = sizeof server;
  if (RegGetValueW(HKEY_CURRENT_USER, kKey, L"ProxyServer", RRF_RT_REG_SZ, nullptr, server,
                   &size) != ERROR_SUCCESS) {
    return false;
  }
  return std::wstring(server) == win::wide(core_address(kCoreHttpPort));
}

}  // namespace nimbrel
