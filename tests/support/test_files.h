#pragma once

#include <gtest/gtest.h>

#include <string>

namespace nimbrel::testing {

/// A file name in the test temp folder that belongs to the running test alone: ctest runs each
/// test as its own process, side by side with others.
inline std::string temp_file_for_this_test(const std::string& stem) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return ::testing::TempDir() + stem + "_" + info->test_suite_name() + "_" + info->name() + ".txt";
}

/// A folder name in the test temp folder that belongs to the running test alone, for tests that
/// lay out a tree of their own (the same reason as above).
inline std::string temp_dir_for_this_test(const std::string& stem) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return ::testing::TempDir() + stem + "_" + info->test_suite_name() + "_" + info->name();
}

}  // namespace nimbrel::testing
