#include "engine/core_record.h"

#include <gtest/gtest.h>

namespace nimbrel {
namespace {

TEST(CoreRecord, EveryKindAndAnyPathByteComeBackAsWritten) {
  const std::vector<CoreRecord> cores = {
      {12, 3456, "/opt/nimbrel/sing-box", false, false, 11, 3400},
      {4194304, 18446744073709551615ull, std::string("/tmp/a b\n\xff\x01/sing-box"), true, false,
       4194303, 18446744073709551615ull},
      {7, 0, "C:\\Program Files\\Nimbrel\\sing-box.exe", true, true, 0, 0},
  };
  const std::string text = encode_core_records(cores);
  EXPECT_EQ(text.substr(0, text.find('\n')),
            "12 3456 2f6f70742f6e696d6272656c2f73696e672d626f78 child 11 3400");
  EXPECT_EQ(decode_core_records(text), cores);
  EXPECT_EQ(encode_core_records({}), "");
  // An older version's line names no owner.
  EXPECT_EQ(decode_core_records("5 6 2f78 child\n"),
            (std::vector<CoreRecord>{{5, 6, "/x", false, false, 0, 0}}));
}

TEST(CoreRecord, DamagedLinesAreSkippedAndTheWholeOnesKept) {
  const std::string good = "5 6 2f78 elevated\n";
  const char* damaged[] = {
      "0 6 2f78 child",                     // no process has pid 0
      "-5 6 2f78 child",                    // nor a negative one
      "5 6 2f7 child",                      // half a byte
      "5 6 2F78 child",                     // not the written hex
      "5 6 2f78 root",                      // an unknown kind
      "5 6 2f78",                           // cut short
      "5 6 2f78 child extra",               // more than a record
      "5 6 2f0078 child",                   // a NUL cannot be in a path
      "99999999999999999999 6 2f78 child",  // past any pid
      "",
  };
  for (const char* line : damaged) {
    SCOPED_TRACE(line);
    EXPECT_EQ(decode_core_records(std::string(line) + "\n" + good),
              (std::vector<CoreRecord>{{5, 6, "/x", true, false}}));
  }
}

// Only an end or another start time prunes a line: a command line read empty while pkexec turns
// into the root core (the same pid) is no sign that the process is not ours.
TEST(CoreRecord, OnlyAnEndOrAnotherStartTimePrunesALine) {
  const CoreRecord core{41, 9000, "/usr/lib/nimbrel/sing-box", true, false, 40, 8000};
  struct Case {
    const char* what;
    std::optional<uint64_t> start_time;
    std::optional<bool> runs_core;
    RecordedProcess expected;
  };
  const Case cases[] = {
      {"runs the core", 9000, true, RecordedProcess::ours},
      {"command line empty mid-exec", 9000, std::nullopt, RecordedProcess::ours},
      {"shows another program", 9000, false, RecordedProcess::unlike_ours},
      {"gone", std::nullopt, std::nullopt, RecordedProcess::gone},
      {"pid reused, later start", 9001, true, RecordedProcess::gone},
      {"pid reused, empty command line", 12, std::nullopt, RecordedProcess::gone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(judge_recorded_process(core, c.start_time, c.runs_core), c.expected);
  }
}

}  // namespace
}  // namespace nimbrel
