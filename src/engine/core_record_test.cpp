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

}  // namespace
}  // namespace nimbrel
