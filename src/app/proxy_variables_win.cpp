#include <windows.h>

#include <cstdlib>
#include <string>

#include "app/proxy_variables.h"
#include "common/win32.h"

namespace nimbrel {

Status remove_proxy_variables() {
  for (const char* name : kProxyVariables) {
    // Names differ only in case here, which Windows treats as one variable.
    if (!SetEnvironmentVariableW(win::wide(name).c_str(), nullptr) &&
        GetLastError() != ERROR_ENVVAR_NOT_FOUND) {
      return Error{std::string("无法移除环境变量 ") + name + ": " + win::last_os_error().text};
    }
    // The C runtime keeps a copy of its own, read by getenv; an empty value removes the entry.
    if (_putenv_s(name, "") != 0) {
      return Error{std::string("无法移除环境变量 ") + name};
    }
  }
  return {};
}

}  // namespace nimbrel
