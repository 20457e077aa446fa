// The HANDLE holder against real event objects: each is closed once, by its last owner.

#include <windows.h>
// After windows.h:
#include <gtest/gtest.h>

#include <utility>

#include "common/unique_handle.h"

namespace nimbrel::win {
namespace {

// Only success counts; the flags go unused. GetHandleInformation fails once the handle is closed,
// provided no new handle has since taken the same value, so the tests ask right after the close.
bool is_open(HANDLE handle) {
  DWORD flags = 0;
  return GetHandleInformation(handle, &flags) != 0;
}

HANDLE new_event() { return CreateEventW(nullptr, TRUE, FALSE, nullptr); }

TEST(UniqueHandle, TheLastOwnerClosesTheHandleAndNoOneElse) {
  HANDLE a = new_event();
  HANDLE b = new_event();
  ASSERT_TRUE(a && b);
  {
    UniqueHandle first(a);
    UniqueHandle moved(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(moved.get(), a);
    UniqueHandle assigned(b);
    // Closes `b`, which `assigned` held, and leaves `moved` null, so at the end of the block only
    // `assigned` closes `a`.
    assigned = std::move(moved);
    EXPECT_FALSE(is_open(b));
    EXPECT_TRUE(is_open(a));
  }
  EXPECT_FALSE(is_open(a));
}

TEST(UniqueHandle, EitherNoHandleValueHoldsNothingAndLettingGoKeepsTheLastError) {
  EXPECT_FALSE(UniqueHandle(INVALID_HANDLE_VALUE));
  EXPECT_FALSE(UniqueHandle(nullptr));
  EXPECT_EQ(UniqueHandle(INVALID_HANDLE_VALUE).close(), TRUE);

  HANDLE event = new_event();
  ASSERT_TRUE(event);
  UniqueHandle held(event);
  SetLastError(ERROR_ACCESS_DENIED);
  held.reset();
  // Read before is_open below, whose failing call sets a last error of its own.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(is_open(event));
}

}  // namespace
}  // namespace nimbrel::win
