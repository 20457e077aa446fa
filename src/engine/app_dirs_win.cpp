#include <windows.h>
// After windows.h:
#include <knownfolders.h>
#include <shlobj.h>

#include "common/win32.h"
#include "engine/app_dirs.h"
#include "nimbrel/build_config.h"

namespace nimbrel {

Result<std::filesystem::path> resolve_app_data_dir() {
  wchar_t* folder = nullptr;
  const HRESULT result = SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &folder);
  if (FAILED(result)) {
    CoTaskMemFree(folder);  // documented: freed even on failure
    return Error{win::os_error_text(static_cast<unsigned long>(result))};
  }
  // Wide strings all the way: a narrow path would go through the ANSI code page.
  std::filesystem::path dir(folder);
  CoTaskMemFree(folder);
  return dir / win::wide(build_config::kAppId);
}

Status check_app_data_dir(const std::filesystem::path&) { return {}; }

Status create_app_data_dir(const std::filesystem::path& dir) {
  // The Windows calls themselves, not the C runtime's: their failure carries the Windows code.
  if (CreateDirectoryW(dir.c_str(), nullptr)) return {};
  DWORD code = GetLastError();
  if (code == ERROR_PATH_NOT_FOUND && dir.has_parent_path() && dir.parent_path() != dir) {
    if (auto parent = create_app_data_dir(dir.parent_path()); !parent) return parent;
    if (CreateDirectoryW(dir.c_str(), nullptr)) return {};
    code = GetLastError();
  }
  const DWORD attributes = GetFileAttributesW(dir.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return {};
  return Error{win::os_error_text(code)};
}

}  // namespace nimbrel
