#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/proxy_variables.h"

namespace nimbrel {

Status remove_proxy_variables() {
  for (const char* name : kProxyVariables) {
    if (unsetenv(name) != 0) {
      return Error{std::string("cannot remove ") + name + ": " + std::strerror(errno)};
    }
  }
  return {};
}

}  // namespace nimbrel
