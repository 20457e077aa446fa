#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>

#include "common/win32.h"
#include "engine/app_dirs.h"
#include "nimbrel/build_config.h"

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

// The data directory is made by the Windows calls, so a failure reads as Windows' own message and
// code, as every other OS failure does, not as the C runtime's errno.
TEST(AppDataDirWin, CreatesMissingParentsAndFailsWithTheWindowsCode) {
  const auto root = std::filesystem::path(testing::TempDir()) / L"nimbrel-data-dir-test";
  std::filesystem::remove_all(root);
  const auto nested = root / L"数据" / L"com.example";
  ASSERT_TRUE(create_app_data_dir(nested));
  EXPECT_TRUE(std::filesystem::is_directory(nested));
  EXPECT_TRUE(create_app_data_dir(nested)) << "an existing directory is fine";

  // A plain file where a parent should be.
  std::ofstream(root / L"blocker") << "x";
  const Status blocked = create_app_data_dir(root / L"blocker" / L"data");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), win::os_error_text(ERROR_ALREADY_EXISTS));
  const Status file_in_place = create_app_data_dir(root / L"blocker");
  ASSERT_FALSE(file_in_place);
  EXPECT_EQ(file_in_place.error(), win::os_error_text(ERROR_ALREADY_EXISTS));

  const Status bad_name = create_app_data_dir(root / L"a<b");
  ASSERT_FALSE(bad_name);
  EXPECT_EQ(bad_name.error(), win::os_error_text(ERROR_INVALID_NAME));
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace nimbrel
