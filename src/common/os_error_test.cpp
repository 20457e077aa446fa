/*
 * Checks the text built for a failed call, with a subject and without one, using EACCES as the
 * sample error.
 */
#include "common/os_error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace nimbrel {
namespace {

TEST(OsError, TheCallAndItsSubjectStandBeforeTheSystemsText) {
  const std::string denied = errno_text(EACCES);
  EXPECT_EQ(denied, "Permission denied (os error " + std::to_string(EACCES) + ")");
  // An empty subject must leave no stray space before the colon.
  const struct {
    const char* call;
    const char* subject;
    std::string expected;
  } cases[] = {
      {"open", "/home/u/config.json", "open /home/u/config.json: " + denied},
      {"pipe2", "", "pipe2: " + denied},
  };
  for (const auto& c : cases) EXPECT_EQ(errno_call_text(c.call, c.subject, EACCES), c.expected);
}

}  // namespace
}  // namespace nimbrel
