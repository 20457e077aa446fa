// Windows: the value "Nimbrel" under the per-user Run key.

#include <windows.h>

#include <vector>

#include "common/win32.h"
#include "engine/autostart.h"
#include "engine/core_process.h"

namespace nimbrel {
namespace {

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kValueName[] = L"Nimbrel";

Error registry_error(LSTATUS rc) { return Error{win::os_error_text(static_cast<DWORD>(rc))}; }

}  // namespace

Status set_autostart_entry(bool enabled) {
  HKEY key = nullptr;
  LSTATUS rc = RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, &key);
  if (rc != ERROR_SUCCESS) return registry_error(rc);
  if (!enabled) {
    RegDeleteValueW(key, kValueName);  // a missing value is fine
    RegCloseKey(key);
    return {};
  }
  const std::filesystem::path exe = running_executable_path();
  if (exe.empty()) {
    RegCloseKey(key);
    return win::last_os_error();
  }
  // Quoted: unquoted, a path with spaces lets Windows try "C:\Program.exe" and the like first.
  // A Windows path cannot hold a quote, so nothing inside needs escaping.
  const std::wstring text = L"\"" + exe.wstring() + L"\"";
  rc = RegSetValueExW(key, kValueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                      static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return registry_error(rc);
  return {};
}

Result<bool> autostart_entry_present() {
  HKEY key = nullptr;
  LSTATUS rc = RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_READ, &key);
  if (rc != ERROR_SUCCESS) return registry_error(rc);
  std::vector<BYTE> data(2048);
  DWORD type = 0;
  DWORD size = static_cast<DWORD>(data.size());
  rc = RegQueryValueExW(key, kValueName, nullptr, &type, data.data(), &size);
  // The size reported with ERROR_MORE_DATA may grow again before the next try.
  while (rc == ERROR_MORE_DATA) {
    data.resize(size);
    rc = RegQueryValueExW(key, kValueName, nullptr, &type, data.data(), &size);
  }
  RegCloseKey(key);
  return rc == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ);
}

}  // namespace nimbrel
