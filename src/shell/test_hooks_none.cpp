#include "shell/shell_gtk.h"

namespace nimbrel {

void install_test_hooks(WebKitWebView*) {}

}  // namespace nimbrel
