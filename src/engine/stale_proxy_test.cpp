#include "engine/stale_proxy.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/engine_fakes.h"

namespace nimbrel {
namespace {

using testing_fakes::FakeOs;

TEST(StaleProxy, OffOnlyWhenItIsOursAndNoCoreOfOursRuns) {
  const struct {
    const char* name;
    bool ours;
    bool core_runs;
    bool switched_off;
  } cases[] = {
      {"left by a crash", true, false, true},
      {"ours with its core still running", true, true, false},
      {"the user's own proxy", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeOs os;
    os.proxy_ours = c.ours;
    os.listed = c.core_runs;
    const auto services = os.services();
    EXPECT_EQ(clear_stale_system_proxy(services.engine, std::filesystem::path("/data")),
              c.switched_off);
    const bool off = std::find(os.events.begin(), os.events.end(), "proxy off") != os.events.end();
    EXPECT_EQ(off, c.switched_off);
    EXPECT_EQ(os.log_lines, c.switched_off ? std::vector<std::string>{kStaleProxyLine}
                                           : std::vector<std::string>{});
    if (c.switched_off) {
      EXPECT_EQ(os.log_path, std::filesystem::path("/data/connect.log"));
    }
  }
}

}  // namespace
}  // namespace nimbrel
