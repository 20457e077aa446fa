#include "engine/stale_proxy.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/core_control.h"
#include "engine/proxy_backup.h"
#include "support/fake_os.h"

namespace nimbrel {
namespace {

using testing::FakeOs;

bool happened(const FakeOs& os, const std::string& event) {
  return std::find(os.events.begin(), os.events.end(), event) != os.events.end();
}

TEST(StaleProxy, AnEarlierRunsCoreIsStoppedAndItsProxyHandedBack) {
  const std::string survived =
      std::string(kLeftCoreSurvivedLine) + kCoreSurvivedText + "（提权结束失败(代码 126)）";
  const struct {
    const char* name;
    bool ours;
    bool core_runs;
    bool orphaned;
    std::string kill_error;
    bool switched_off;
    std::vector<std::string> log;
  } cases[] = {
      {"proxy left by a crash", true, false, false, "", true, {kStaleProxyLine}},
      {"core and proxy left by a crash",
       true,
       true,
       true,
       "",
       true,
       {kLeftCoreLine, kStaleProxyLine}},
      {"core left in TUN mode", false, true, true, "", false, {kLeftCoreLine}},
      {"a left core that would not stop keeps its working proxy",
       true,
       true,
       true,
       "提权结束失败(代码 126)",
       false,
       {kLeftCoreLine, survived}},
      {"another running client's core and proxy are its own", true, true, false, "", false, {}},
      {"the user's own proxy", false, false, false, "", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeOs os;
    os.proxy_ours = c.ours;
    os.listed = c.core_runs;
    os.orphaned = c.orphaned;
    os.elevated_kill_error = c.kill_error;
    const auto services = os.services();
    EXPECT_EQ(clear_stale_system_proxy(services, std::filesystem::path("/data")), c.switched_off);
    EXPECT_EQ(happened(os, "proxy off"), c.switched_off);
    EXPECT_EQ(happened(os, "kill elevated"), c.orphaned);
    EXPECT_EQ(os.listed, c.core_runs && (!c.orphaned || !c.kill_error.empty()));
    EXPECT_EQ(os.log_lines, c.log);
    if (!c.log.empty()) {
      EXPECT_EQ(os.log_path, std::filesystem::path("/data/connect.log"));
    }
  }
}

TEST(StaleProxy, TheUsersSettingsSavedByACrashedRunComeBack) {
  const ProxySettings company = {{"ProxyEnable", "1"},
                                 {"ProxyServer", "proxy.corp.example:3128"},
                                 {"ProxyOverride", "<local>"},
                                 {"AutoConfigURL", std::nullopt}};
  const ProxySettings untouched = {{"ProxyEnable", "0"}};
  const std::string saved = encode_proxy_backup(company);
  const std::string failed = "原有的系统代理设置未能恢复：写入后读回的值不符";
  enum Core { kNoCore, kOrphan, kClients };
  // `then`: 'r' restored, 'o' switched off, '-' left as it is.
  const struct {
    const char* name;
    bool ours;
    Core core;
    std::string saved;
    std::string restore_error;
    char then;
    std::vector<std::string> log;
  } cases[] = {
      {"proxy left by a crash", true, kNoCore, saved, "", 'r', {kStaleProxyRestoredLine}},
      {"and its core", true, kOrphan, saved, "", 'r', {kLeftCoreLine, kStaleProxyRestoredLine}},
      {"the user's proxy since", false, kNoCore, saved, "", '-', {kStaleBackupDroppedLine}},
      {"a running client's own", true, kClients, saved, "", '-', {}},
      {"an unreadable file", true, kNoCore, "{broken", "", 'o', {kStaleProxyLine}},
      {"a restore that does not take",
       true,
       kNoCore,
       saved,
       failed,
       'o',
       {kProxyRestoreFailedLine + failed, kStaleProxyLine}},
  };
  const std::filesystem::path file = std::filesystem::path("/data") / kProxyBackupName;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeOs os;
    os.proxy_ours = c.ours;
    os.listed = c.core != kNoCore;
    os.orphaned = c.core == kOrphan;
    os.restore_error = c.restore_error;
    os.user_proxy = untouched;
    os.files[file] = c.saved;
    const auto services = os.services();
    EXPECT_EQ(clear_stale_system_proxy(services, std::filesystem::path("/data")), c.then != '-');
    EXPECT_EQ(os.proxy_ours, c.ours && c.then == '-');
    EXPECT_EQ(os.user_proxy, c.then == 'r' ? company : untouched);
    EXPECT_EQ(happened(os, "proxy off"), c.then == 'o');
    EXPECT_EQ(os.files.count(file), c.core == kClients ? 1u : 0u) << "the file stays only then";
    EXPECT_EQ(os.log_lines, c.log);
  }
}

}  // namespace
}  // namespace nimbrel
