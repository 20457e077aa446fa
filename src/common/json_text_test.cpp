/*
 * Checks dump_compact against the library's dump over strings, nested containers and scalars, each
 * with ascii_only on and off. The expected text is computed by the library during the run, so the
 * two writers are compared directly and no escaped output is spelled out here.
 */
#include "common/json_text.h"

#include <gtest/gtest.h>

namespace nimbrel {
namespace {

using nlohmann::ordered_json;

std::string library_dump(const ordered_json& value, bool ascii_only) {
  return value.dump(-1, ' ', ascii_only, ordered_json::error_handler_t::replace);
}

TEST(DumpCompact, WritesWhatTheLibraryWrites) {
  std::string every_byte;
  // Starts at 1 because the zero byte has its own case below, where an explicit length keeps it
  // from ending the string.
  for (int c = 1; c < 256; ++c) every_byte += static_cast<char>(c);
  ordered_json nested;
  nested["id"] = 7;
  nested["ok"] =
      ordered_json::array({ordered_json::object({{"name", "香港 🇭🇰 \"01\"\\"}, {"port", 443}}),
                           nullptr, true, -1.5, ordered_json::object(), ordered_json::array()});
  const ordered_json cases[] = {
      "",
      "plain ascii",
      "\x01\x1f\x7f\b\t\n\f\r\"\\/",
      "节点 😀 \u00e9 \u07ff \u0800 \uffff \U00010000 \U0010ffff",
      every_byte,                    // not UTF-8: the library's replacement is kept
      std::string("ok\xc3\x28", 4),  // a broken sequence
      std::string("a\0b", 3),
      nested,
      ordered_json::object({{"\x01key\xe4\xb8\xad", "v"}}),
      42,
      nullptr,
  };
  for (const auto& value : cases) {
    for (bool ascii_only : {true, false}) {
      EXPECT_EQ(dump_compact(value, ascii_only), library_dump(value, ascii_only))
          << "ascii_only=" << ascii_only;
    }
  }
}

}  // namespace
}  // namespace nimbrel
