#include "engine/proxy_backup.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/proxy_settings.h"
#include "support/fake_os.h"

namespace nimbrel {
namespace {

using testing::FakeOs;

const ProxySettings kCompany = {{"mode", "'manual'"},
                                {"autoconfig-url", std::nullopt},
                                {"ignore-hosts", "['localhost', '*.corp.example']"},
                                {"http/host", "'proxy.corp.example'"},
                                {"http/port", "3128"}};
const ProxySettings kOwn = {{"Enable", "1"}, {"Server", "127.0.0.1:10809"}};

TEST(ProxyBackupCodec, RoundTripsKeepingAbsentApartFromEmptyAndTheOrder) {
  const ProxySettings cases[] = {
      kCompany,
      {},  // nothing of the user's known: off on the way back
      {{"ProxyEnable", "0"},
       {"ProxyServer", ""},
       {"ProxyOverride", std::nullopt},
       {"AutoConfigURL", "http://wpad.corp.example/代理.pac?a=\"b\"\\c\n"}},
  };
  for (const auto& settings : cases) {
    const auto decoded = decode_proxy_backup(encode_proxy_backup(settings));
    ASSERT_TRUE(decoded.ok()) << encode_proxy_backup(settings);
    EXPECT_EQ(*decoded, settings);
  }
  EXPECT_EQ(encode_proxy_backup({{"ProxyEnable", "1"}, {"AutoConfigURL", std::nullopt}}),
            "{\n  \"nimbrel_proxy_backup\": 1,\n  \"settings\": {\n    \"ProxyEnable\": \"1\",\n"
            "    \"AutoConfigURL\": null\n  }\n}\n");
}

TEST(ProxyBackupCodec, AnythingElseIsUnreadable) {
  const char* cases[] = {
      "",
      "{",
      "[]",
      R"({"settings":{}})",
      R"({"nimbrel_proxy_backup":2,"settings":{}})",
      R"({"nimbrel_proxy_backup":1,"settings":[]})",
      R"({"nimbrel_proxy_backup":1,"settings":{"mode":3128}})",
      R"({"nimbrel_proxy_backup":1,"settings":{"":"x"}})",
      R"({"nimbrel_proxy_backup":1,"settings":{},"more":1})",
  };
  for (const char* text : cases) {
    EXPECT_FALSE(decode_proxy_backup(text).ok()) << text;
  }
}

TEST(ProxyBackupDecisions, OursOnlyWhenEveryOwnValueIsThere) {
  const struct {
    const char* name;
    ProxySettings now;
    bool ours;
  } cases[] = {
      {"as the switch leaves it",
       {{"Enable", "1"}, {"Other", "x"}, {"Server", "127.0.0.1:10809"}},
       true},
      {"switched off, our server left in place",
       {{"Enable", "0"}, {"Server", "127.0.0.1:10809"}},
       false},
      {"the user's server", {{"Enable", "1"}, {"Server", "proxy.corp.example:3128"}}, false},
      {"the server unset", {{"Enable", "1"}, {"Server", std::nullopt}}, false},
      {"nothing read", {}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(proxy_is_ours(c.now, kOwn), c.ours) << c.name;
  }
  EXPECT_FALSE(proxy_is_ours({}, {})) << "no own values: nothing is ours";
}

TEST(ProxyBackupDecisions, WhatIsSavedAndWhatIsGivenBack) {
  using enum SavedProxy;
  const struct {
    bool ours;
    SavedProxy saved;
    ProxySettings saved_settings;
    SaveAction save;
    GiveBackAction give_back;
  } cases[] = {
      {false, kNone, {}, SaveAction::kSaveCurrent, GiveBackAction::kLeave},
      {false, kGood, kCompany, SaveAction::kSaveCurrent, GiveBackAction::kLeaveAndDrop},
      {false, kUnreadable, {}, SaveAction::kSaveCurrent, GiveBackAction::kLeaveAndDrop},
      {true, kGood, kCompany, SaveAction::kKeepSaved, GiveBackAction::kRestore},
      {true, kGood, {}, SaveAction::kKeepSaved, GiveBackAction::kSwitchOff},
      {true, kNone, {}, SaveAction::kSaveOff, GiveBackAction::kSwitchOff},
      {true, kUnreadable, {}, SaveAction::kSaveOff, GiveBackAction::kSwitchOff},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.ours) + " " + std::to_string(static_cast<int>(c.saved)));
    EXPECT_EQ(what_to_save(c.ours, c.saved), c.save);
    EXPECT_EQ(what_to_give_back(c.ours, c.saved, c.saved_settings), c.give_back);
  }
}

class ProxyBackup : public ::testing::Test {
 protected:
  const std::filesystem::path dir_ = "/data";
  const std::filesystem::path file_ = dir_ / kProxyBackupName;
  FakeOs os_;
  EngineHost host_ = os_.services();

  Status connect() { return switch_on_system_proxy(host_.system, host_.files, dir_); }
  GiveBack disconnect() { return give_back_system_proxy(host_.system, host_.files, dir_); }
  std::optional<ProxySettings> saved() {
    const auto found = os_.files.find(file_);
    if (found == os_.files.end()) return std::nullopt;
    auto decoded = decode_proxy_backup(found->second);
    EXPECT_TRUE(decoded.ok()) << found->second;
    return decoded ? std::optional(*decoded) : std::nullopt;
  }
};

TEST_F(ProxyBackup, TheUsersOwnSettingsComeBackAndTheFileGoes) {
  os_.user_proxy = kCompany;
  ASSERT_TRUE(connect().ok());
  EXPECT_TRUE(os_.proxy_ours);
  EXPECT_EQ(saved(), kCompany);

  const GiveBack done = disconnect();
  EXPECT_EQ(done.action, GiveBackAction::kRestore);
  EXPECT_TRUE(done.status.ok());
  EXPECT_EQ(os_.events, (std::vector<std::string>{"proxy on", "proxy ours?", "proxy restore"}));
  EXPECT_EQ(os_.user_proxy, kCompany);
  EXPECT_FALSE(os_.proxy_ours);
  EXPECT_FALSE(saved());
}

TEST_F(ProxyBackup, AProxyAlreadyOursIsNeverTakenForTheUsers) {
  // An earlier run crashed while connected: its saved settings stay the user's.
  os_.proxy_ours = true;
  os_.files[file_] = encode_proxy_backup(kCompany);
  ASSERT_TRUE(connect().ok());
  EXPECT_EQ(saved(), kCompany);
  EXPECT_EQ(disconnect().action, GiveBackAction::kRestore);
  EXPECT_EQ(os_.user_proxy, kCompany);

  // Nothing saved, or nothing readable: off is all that can be given back.
  for (const char* before : {"", "not json"}) {
    SCOPED_TRACE(before);
    os_.proxy_ours = true;
    os_.events.clear();
    os_.files.erase(file_);
    if (*before) os_.files[file_] = before;
    ASSERT_TRUE(connect().ok());
    EXPECT_EQ(saved(), ProxySettings{});
    EXPECT_EQ(disconnect().action, GiveBackAction::kSwitchOff);
    EXPECT_EQ(os_.events, (std::vector<std::string>{"proxy on", "proxy ours?", "proxy off"}));
    EXPECT_FALSE(saved());
  }
}

TEST_F(ProxyBackup, ANewerSettingOfTheUserReplacesAnOldSavedOne) {
  os_.files[file_] = encode_proxy_backup({{"mode", "'auto'"}});
  os_.user_proxy = kCompany;
  ASSERT_TRUE(connect().ok());
  EXPECT_EQ(saved(), kCompany);
}

TEST_F(ProxyBackup, NothingSetBeforeIsOffAfterAsBefore) {
  ASSERT_TRUE(connect().ok());
  EXPECT_EQ(saved(), ProxySettings{});
  EXPECT_EQ(disconnect().action, GiveBackAction::kSwitchOff);
  EXPECT_EQ(os_.events, (std::vector<std::string>{"proxy on", "proxy ours?", "proxy off"}));
  EXPECT_FALSE(saved());
}

TEST_F(ProxyBackup, AProxyTheUserChangedWhileConnectedStaysAndTheSavedOneIsDropped) {
  os_.user_proxy = kCompany;
  ASSERT_TRUE(connect().ok());
  os_.proxy_ours = false;
  os_.user_proxy = {{"mode", "'auto'"}, {"autoconfig-url", "'http://wpad.example/p.pac'"}};
  EXPECT_EQ(disconnect().action, GiveBackAction::kLeaveAndDrop);
  EXPECT_EQ(os_.events, (std::vector<std::string>{"proxy on", "proxy ours?"}));
  EXPECT_EQ(os_.user_proxy[0].value, "'auto'");
  EXPECT_FALSE(saved());
}

TEST_F(ProxyBackup, WhatCannotBeSavedIsNeverSwitchedOn) {
  const std::string denied = "无法读取系统代理设置 ProxyServer：Access is denied. (os error 5)";
  const std::string full = "No space left on device (os error 28)";
  const struct {
    const char* name;
    std::string FakeOs::*error;
    std::string text;
    std::string answer;
  } cases[] = {
      {"the settings cannot be read", &FakeOs::proxy_read_error, denied, denied},
      {"the file cannot be written", &FakeOs::replace_error, full, kProxyBackupFailedText + full},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeOs os;
    os.user_proxy = kCompany;
    os.*c.error = c.text;
    const auto host = os.services();
    const Status on = switch_on_system_proxy(host.system, host.files, dir_);
    ASSERT_FALSE(on.ok());
    EXPECT_EQ(on.error(), c.answer);
    EXPECT_TRUE(os.events.empty()) << os.events.front();
    EXPECT_TRUE(os.files.empty());
  }
}

TEST_F(ProxyBackup, AFailedSwitchThatChangedNothingLeavesNothingSaved) {
  os_.user_proxy = kCompany;
  os_.proxy_error = "系统代理设置不可写：org.gnome.system.proxy";
  const Status on = connect();
  ASSERT_FALSE(on.ok());
  EXPECT_EQ(on.error(), os_.proxy_error);
  EXPECT_EQ(os_.events, std::vector<std::string>{"proxy on"});
  EXPECT_FALSE(saved());
}

TEST_F(ProxyBackup, ARestoreThatFailsSwitchesOffAndSaysWhyInTheLog) {
  os_.user_proxy = kCompany;
  ASSERT_TRUE(connect().ok());
  os_.restore_error = "原有的系统代理设置未能恢复：写入后读回的值不符";
  const GiveBack done = disconnect();
  EXPECT_EQ(done.action, GiveBackAction::kRestore);
  ASSERT_FALSE(done.status.ok());
  EXPECT_EQ(done.status.error(), os_.restore_error);
  EXPECT_EQ(os_.events,
            (std::vector<std::string>{"proxy on", "proxy ours?", "proxy restore", "proxy off"}));
  EXPECT_FALSE(os_.proxy_ours);
  EXPECT_EQ(os_.log_lines, std::vector<std::string>{kProxyRestoreFailedLine + os_.restore_error});
  EXPECT_EQ(os_.log_path, dir_ / "connect.log");
}

TEST_F(ProxyBackup, WithoutADataFolderOnlyOurOwnProxyIsSwitchedOff) {
  os_.proxy_ours = true;
  EXPECT_EQ(give_back_system_proxy(host_.system, host_.files, Error{"no folder"}).action,
            GiveBackAction::kSwitchOff);
  EXPECT_EQ(os_.events, (std::vector<std::string>{"proxy ours?", "proxy off"}));
}

}  // namespace
}  // namespace nimbrel
