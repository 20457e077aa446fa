#include <windows.h>

#include <gtest/gtest.h>

#include "common/win32.h"
#include "nimbrel/build_config.h"
#include "engine/app_dirs.h"

namespace nimbrel {
namespace {

TEST(AppDataDirWin, RoamingAppDataJoinedWithIdentifier) {
  auto dir = resolve_app_data_dir();
  ASSERT_TRUE(dir.ok()) << dir.error();
  // The profile's APPDATA variable names the same known folder.
  wchar_t appdata[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(L"APPDATA", appdata, MAX_PATH);
  ASSERT_GT(length, 0u);
  ASSERT_LT(length, static_cast<DWORD>(MAX_PATH));
  EXPECT_EQ(dir->parent_path(), std::filesystem::path(appdata));
  EXPECT_EQ(win::narrow(dir->filename().wstring()), build_config::kAppId);
  EXPECT_TRUE(std::filesystem::is_directory(dir->parent_path()));
}

}  // namespace
}  // namespace nimbrel
