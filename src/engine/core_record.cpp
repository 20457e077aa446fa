#include "engine/core_record.h"

#include <charconv>
#include <sstream>
#include <system_error>

namespace nimbrel {
namespace {

constexpr char kDigits[] = "0123456789abcdef";

std::string to_hex(const std::string& bytes) {
  std::string out;
  // Unsigned, so byte 0xff gives indexes 15 and 15; a negative char would index outside the table.
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

int digit(char c) { return c >= 'a' ? c - 'a' + 10 : c - '0'; }

// Relies on the even length and lower-case digits checked by the decoder: "61" gives 6 * 16 + 1 =
// 97, "a".
std::string from_hex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(digit(hex[i]) * 16 + digit(hex[i + 1])));
  }
  return out;
}

// Digits only, and within 64 bits.
bool number(const std::string& text, uint64_t& out) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

}  // namespace

RecordedProcess judge_recorded_process(const CoreRecord& core, std::optional<uint64_t> start_time,
                                       std::optional<bool> runs_core) {
  if (start_time != core.start_time) return RecordedProcess::gone;
  if (runs_core == false) return RecordedProcess::unlike_ours;
  return RecordedProcess::ours;
}

std::string encode_core_records(const std::vector<CoreRecord>& cores) {
  std::string text;
  for (const auto& core : cores) {
    text +=
        std::to_string(core.pid) + " " + std::to_string(core.start_time) + " " + to_hex(core.exe) +
        (core.asking     ? " asking"
         : core.elevated ? " elevated"
                         : " child") +
        " " + std::to_string(core.owner_pid) + " " + std::to_string(core.owner_start_time) + "\n";
  }
  return text;
}

std::vector<CoreRecord> decode_core_records(std::string_view text) {
  std::vector<CoreRecord> out;
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string pid, start, hex, kind, owner, owner_start, extra;
    if (!(fields >> pid >> start >> hex >> kind)) continue;
    CoreRecord core;
    // Four or six fields pass: without an owner both owner values stay 0; a fifth alone or a
    // seventh drops the line.
    if (fields >> owner) {
      if (!(fields >> owner_start) || (fields >> extra) || !number(owner, core.owner_pid) ||
          !number(owner_start, core.owner_start_time)) {
        continue;
      }
    }
    if (!number(pid, core.pid) || core.pid == 0 || !number(start, core.start_time) || hex.empty() ||
        hex.size() % 2 != 0 || hex.find_first_not_of(kDigits) != std::string::npos ||
        (kind != "child" && kind != "elevated" && kind != "asking")) {
      continue;
    }
    core.exe = from_hex(hex);
    // Hex "00" passes the digit check, so NUL can only be caught after decoding.
    if (core.exe.find('\0') != std::string::npos) continue;
    core.asking = kind == "asking";
    // The line has one kind word and "asking" wins when writing, so elevated is restored from it
    // here.
    core.elevated = core.asking || kind == "elevated";
    out.push_back(core);
  }
  return out;
}

}  // namespace nimbrel
