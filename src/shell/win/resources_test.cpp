// Reads the resources back from the built executable beside the test binary.

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <set>

#include "common/win32.h"

namespace nimbrel {
namespace {

std::filesystem::path built_executable() {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  // The test binary sits in a folder of its own inside the build folder.
  return std::filesystem::path(self).parent_path().parent_path() / L"nimbrel-cli.exe";
}

std::string version_string(const std::vector<char>& info, const wchar_t* name) {
  void* value = nullptr;
  UINT length = 0;
  const std::wstring key = std::wstring(L"\\StringFileInfo\\000004b0\\") + name;
  if (!VerQueryValueW(info.data(), key.c_str(), &value, &length) || length == 0) return "<missing>";
  // length counts the terminating NUL.
  return win::narrow(std::wstring_view(static_cast<const wchar_t*>(value), length - 1));
}

TEST(WindowsResources, VersionRecord) {
  const std::wstring exe = built_executable().wstring();
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &ignored);
  ASSERT_GT(size, 0u) << win::last_os_error().text;
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, size, info.data()));

  struct LangCodePage {
    WORD language;
    WORD code_page;
  }* translation = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation",
                             reinterpret_cast<void**>(&translation), &length));
  ASSERT_EQ(length, sizeof(LangCodePage));
  EXPECT_EQ(translation->language, 0x0000) << "language neutral";
  EXPECT_EQ(translation->code_page, 1200) << "Unicode";

  EXPECT_EQ(version_string(info, L"CompanyName"), "nimbrelvpn");
  EXPECT_EQ(version_string(info, L"FileDescription"), "Nimbrel加速");
  EXPECT_EQ(version_string(info, L"ProductName"), "Nimbrel加速");
  EXPECT_EQ(version_string(info, L"FileVersion"), "0.1.0");
  EXPECT_EQ(version_string(info, L"ProductVersion"), "0.1.0");

  VS_FIXEDFILEINFO* fixed = nullptr;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00000001u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00000000u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00000001u);
}

class ExecutableResources : public testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryExW(built_executable().wstring().c_str(), nullptr,
                             LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module_, nullptr) << win::last_os_error().text;
  }
  void TearDown() override {
    if (module_) FreeLibrary(module_);
  }
  std::string_view resource(WORD id, const wchar_t* type) {
    HRSRC found = FindResourceW(module_, MAKEINTRESOURCEW(id), type);
    if (!found) return {};
    HGLOBAL loaded = LoadResource(module_, found);
    return {static_cast<const char*>(LockResource(loaded)), SizeofResource(module_, found)};
  }
  HMODULE module_ = nullptr;
};

#pragma pack(push, 2)
struct GroupIconHeader {
  WORD reserved, type, count;
};
struct GroupIconEntry {
  BYTE width, height, colors, reserved;
  WORD planes, bit_count;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

TEST_F(ExecutableResources, IconGroup32512HasFiveSizesIn32Bit) {
  const std::string_view group = resource(32512, MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */);
  ASSERT_GE(group.size(), sizeof(GroupIconHeader));
  const auto* header = reinterpret_cast<const GroupIconHeader*>(group.data());
  EXPECT_EQ(header->type, 1) << "icon, not cursor";
  ASSERT_EQ(group.size(), sizeof(GroupIconHeader) + header->count * sizeof(GroupIconEntry));
  std::set<int> sizes;
  const auto* entries =
      reinterpret_cast<const GroupIconEntry*>(group.data() + sizeof(GroupIconHeader));
  for (WORD i = 0; i < header->count; ++i) {
    const int size = entries[i].width == 0 ? 256 : entries[i].width;  // 0 stands for 256
    sizes.insert(size);
    EXPECT_EQ(entries[i].bit_count, 32) << size << " px";
    EXPECT_FALSE(resource(entries[i].id, MAKEINTRESOURCEW(3) /* RT_ICON */).empty()) << size;
  }
  EXPECT_EQ(sizes, (std::set<int>{16, 32, 48, 128, 256}));
  // The system loads it as an icon at the default size.
  HICON icon =
      static_cast<HICON>(LoadImageW(module_, MAKEINTRESOURCEW(32512), IMAGE_ICON, 32, 32, 0));
  EXPECT_NE(icon, nullptr);
  if (icon) DestroyIcon(icon);
}

TEST_F(ExecutableResources, ManifestAsksForCommonControls6NoElevationAndPerMonitorDpi) {
  const std::string manifest(resource(1, MAKEINTRESOURCEW(24) /* RT_MANIFEST */));
  ASSERT_FALSE(manifest.empty());
  EXPECT_NE(manifest.find(R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")"),
            std::string::npos);
  EXPECT_NE(manifest.find(R"(level="asInvoker")"), std::string::npos);
  // Read as text: wine 8 reports per-monitor awareness even for a program without this entry.
  EXPECT_NE(manifest.find(">PerMonitorV2, PerMonitor</dpiAwareness>"), std::string::npos);
  EXPECT_NE(manifest.find(">true/pm</dpiAware>"), std::string::npos);
}

}  // namespace
}  // namespace nimbrel
