#include <windows.h>
// After windows.h:
#include <knownfolders.h>
#include <shlobj.h>

#include "common/win32.h"
#include "nimbrel/build_config.h"
#include "engine/app_dirs.h"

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

}  // namespace nimbrel
