#include <gtest/gtest.h>

#include "engine/core_process.h"

namespace nimbrel {
namespace {

// The Debian package puts the client in /usr/bin and the core with its rule sets in
// /usr/lib/nimbrel; a copy in another prefix finds them the same way.
TEST(PackageFilesDir, LibNimbrelBesideTheExecutablesBinFolder) {
  const struct {
    const char* exe_dir;
    const char* expected;
  } cases[] = {
      {"/usr/bin", "/usr/lib/nimbrel"},
      {"/opt/nimbrel/bin", "/opt/nimbrel/lib/nimbrel"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(package_files_dir(c.exe_dir), std::filesystem::path(c.expected)) << c.exe_dir;
  }
}

}  // namespace
}  // namespace nimbrel
