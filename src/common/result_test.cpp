/*
 * Tests the macros that hand a failed Result on to the caller. Small helper functions succeed or
 * fail on request and count their calls in Steps; the tests then compare the returned value or
 * error text with how far the caller got.
 */
#include "common/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

namespace nimbrel {
namespace {

// Counts how often a step ran, so a test sees both the answer and how far the caller got.
struct Steps {
  int evaluated = 0;
  int after = 0;
};

Status step(Steps& steps, bool ok) {
  ++steps.evaluated;
  if (!ok) return Error{"step failed: 磁盘已满"};
  return {};
}

// Returns a move-only value, so a macro that copied the Result instead of moving the value out
// would not compile.
Result<std::unique_ptr<int>> boxed(Steps& steps, bool ok, int value) {
  ++steps.evaluated;
  if (!ok) return Error{"no box for " + std::to_string(value)};
  return std::make_unique<int>(value);
}

Result<std::pair<int, std::string>> pair_of(int n) { return std::pair<int, std::string>{n, "x"}; }

// A caller with another Result type than its callees, as at the real call sites.
Result<std::string> try_then_continue(Steps& steps, bool ok) {
  NIMBREL_TRY(step(steps, ok));
  ++steps.after;
  return std::string("done");
}

// Two assignments in one function work because the macro builds its temporary's name from the line
// number, so they must stay on separate lines. With first_ok true and second_ok false, evaluated
// ends at 2 and after at 1.
Result<int> sum_of_boxes(Steps& steps, bool first_ok, bool second_ok) {
  NIMBREL_TRY_ASSIGN(auto first, boxed(steps, first_ok, 2));
  ++steps.after;
  NIMBREL_TRY_ASSIGN(std::unique_ptr<int> second, boxed(steps, second_ok, 3));
  ++steps.after;
  return *first + *second;
}

TEST(Try, PassesTheFailureOnWithItsTextAndStops) {
  const struct {
    bool ok;
    bool expect_ok;
    int after;
  } cases[] = {{true, true, 1}, {false, false, 0}};
  for (const auto& c : cases) {
    Steps steps;
    const auto got = try_then_continue(steps, c.ok);
    EXPECT_EQ(steps.evaluated, 1) << c.ok;
    EXPECT_EQ(steps.after, c.after) << c.ok;
    ASSERT_EQ(got.ok(), c.expect_ok) << c.ok;
    // error() may be read only on a failure, as it throws when the variant holds a value; the
    // condition picks the matching side.
    EXPECT_EQ(got ? *got : got.error(), c.ok ? "done" : "step failed: 磁盘已满");
  }
}

TEST(Try, AssignDeclaresTheValueOrPassesTheFirstFailureOn) {
  const struct {
    bool first_ok;
    bool second_ok;
    const char* error;  // null: success with 5
    int evaluated;
    int after;
  } cases[] = {
      {true, true, nullptr, 2, 2},
      {false, true, "no box for 2", 1, 0},
      {true, false, "no box for 3", 2, 1},
  };
  for (const auto& c : cases) {
    Steps steps;
    const auto got = sum_of_boxes(steps, c.first_ok, c.second_ok);
    EXPECT_EQ(steps.evaluated, c.evaluated) << c.first_ok << c.second_ok;
    EXPECT_EQ(steps.after, c.after) << c.first_ok << c.second_ok;
    if (!c.error) {
      // The streamed error() is evaluated only if the assertion fails, so a success does not throw
      // here.
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, 5);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.error);
    }
  }
}

TEST(Try, LeavesANamedResultUntouchedAndTakesExpressionsWithCommas) {
  // The macros return an Error from the enclosing function, which a void test body cannot do, so
  // they run in a lambda. Its return type is spelled out because Error and an empty brace list
  // give no common type to deduce.
  auto run = []() -> Status {
    Steps steps;
    Result<std::unique_ptr<int>> held = boxed(steps, true, 7);
    NIMBREL_TRY(held);  // a move-only value: must be looked at, not copied or moved out
    if (!held.value() || *held.value() != 7) return Error{"the held value was moved away"};
    NIMBREL_TRY_ASSIGN(const auto pair, pair_of(4));
    if (pair.first != 4 || pair.second != "x") return Error{"wrong pair"};
    return {};
  };
  const Status status = run();
  EXPECT_TRUE(status) << status.error();
}

}  // namespace
}  // namespace nimbrel
