#pragma once
// The cores this client started, as kept in a file of the data folder between runs, so that only
// those are ever counted or ended: another program's core of the same file name is not ours.

#include <cstdint>
#include <string>
#include <vector>

namespace nimbrel {

struct RecordedCore {
  uint32_t pid = 0;
  /// When the process was created, in the platform's own units: a pid alone may have been reused.
  uint64_t created = 0;
  /// The core's file name (UTF-8), which the kill by image name matches.
  std::string image;
  /// Started with administrator rights: ending it may need them too.
  bool elevated = false;

  bool operator==(const RecordedCore&) const = default;
};

/// One line per core. The file name travels in hex, so no name can break a line.
std::string format_core_record(const std::vector<RecordedCore>& cores);

/// Lines that do not read as a record are skipped: a damaged file loses those entries only.
std::vector<RecordedCore> parse_core_record(const std::string& text);

}  // namespace nimbrel
