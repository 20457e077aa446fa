/*
 * Reads the current user's theme preference from the registry.
 */
#include <windows.h>

#include "app/system_theme.h"

namespace nimbrel {

bool system_prefers_dark() {
  DWORD light = 1;
  DWORD size = sizeof light;
  const LSTATUS status = RegGetValueW(
      HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
      L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size);
  // A missing value or one of another type fails the read and means not dark.
  return status == ERROR_SUCCESS && light == 0;
}

}  // namespace nimbrel
