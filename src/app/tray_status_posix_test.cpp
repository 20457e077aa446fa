// The tray's numbers under a user's locale. GTK switches the program to the user's locale at
// start, and in many of them the decimal mark is a comma.

#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "app/tray_status.h"

namespace nimbrel {
namespace {

// An installed locale with a decimal comma, or else one built on the spot from a source that
// defines only the numbers (the rest falls back to POSIX), in a folder of the test's own.
std::optional<std::string> switch_to_comma_locale() {
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "ru_RU.UTF-8"}) {
    if (std::setlocale(LC_NUMERIC, name)) return name;
  }
  const auto dir =
      std::filesystem::path(::testing::TempDir()) / ("nimbrel-locale-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "comma.src") << "LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \"\"\n"
                                      "grouping -1\nEND LC_NUMERIC\n";
  const std::string build = "localedef -c -i '" + (dir / "comma.src").string() +
                            "' -f ANSI_X3.4-1968 '" + (dir / "comma").string() +
                            "' >/dev/null 2>&1";
  (void)std::system(build.c_str());  // warns (and exits non-zero) about the categories it lacks
  setenv("LOCPATH", dir.c_str(), 1);
  const char* set = std::setlocale(LC_NUMERIC, "comma");
  unsetenv("LOCPATH");
  if (!set) return std::nullopt;
  return "comma";
}

TEST(TrayStatusText, WritesADecimalPointWhateverTheLocale) {
  const auto locale = switch_to_comma_locale();
  if (!locale) GTEST_SKIP() << "no locale with a decimal comma here, and none could be built";
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 1.5);
  const std::string printf_gives = probe;
  const struct {
    double down, up;
    const char* text;
  } cases[] = {
      {1534.2, 88, "已连接 · Tokyo 01 · ↓1534.2 ↑88.0 KB/s"},
      {0, 0.04, "已连接 · Tokyo 01 · ↓0.0 ↑0.0 KB/s"},
      {0.96, 1048576.0, "已连接 · Tokyo 01 · ↓1.0 ↑1048576.0 KB/s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tray_status_text(true, "Tokyo 01", c.down, c.up), c.text) << *locale;
  }
  std::setlocale(LC_NUMERIC, "C");
  ASSERT_EQ(printf_gives, "1,5") << "the locale " << *locale << " did not take effect";
}

}  // namespace
}  // namespace nimbrel
