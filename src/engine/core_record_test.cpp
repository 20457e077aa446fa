#include "engine/core_record.h"

#include <gtest/gtest.h>

namespace nimbrel {
namespace {

TEST(CoreRecord, ReadsBackWhatItWrote) {
  const std::vector<RecordedCore> cores = {
      {40, 133'000'000'000'000'000ULL, "sing-box.exe", false},
      {4'294'967'295U, 0, "sing-box-x86_64-pc-windows-msvc.exe", true},
      // Any bytes of a name, spaces and line ends included, stay inside their line.
      {7, 1, "a b\nc\xff.exe", false},
  };
  const std::string text = format_core_record(cores);
  EXPECT_EQ(text.substr(0, text.find('\n')),
            "40 133000000000000000 73696e672d626f782e657865 child");
  EXPECT_EQ(parse_core_record(text), cores);
  EXPECT_TRUE(parse_core_record("").empty());
  EXPECT_EQ(format_core_record({}), "");
}

TEST(CoreRecord, SkipsOnlyTheLinesThatDoNotRead) {
  const std::string good = "9 5 61 elevated\n";
  const char* bad[] = {
      "0 5 61 child",                        // no process has id 0
      "4294967296 5 61 child",               // beyond a process id
      "-3 5 61 child",                       // negative
      "9 99999999999999999999999 61 child",  // beyond 64 bits
      "9 5 6 child",                         // odd hex
      "9 5 6g child",                        // not hex
      "9 5 61 root",                         // unknown kind
      "9 5 61",                              // short
      "9 5 61 child extra",                  // long
      "9 5  child",                          // no name
  };
  for (const char* line : bad) {
    SCOPED_TRACE(line);
    const auto cores = parse_core_record(std::string(line) + "\n" + good);
    ASSERT_EQ(cores.size(), 1u);
    EXPECT_EQ(cores[0], (RecordedCore{9, 5, "a", true}));
  }
}

}  // namespace
}  // namespace nimbrel
