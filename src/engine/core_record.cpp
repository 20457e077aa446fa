#include "engine/core_record.h"

#include <sstream>

namespace nimbrel {
namespace {

constexpr char kDigits[] = "0123456789abcdef";

std::string to_hex(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

int digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool from_hex(const std::string& hex, std::string& out) {
  if (hex.empty() || hex.size() % 2 != 0) return false;
  out.clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = digit(hex[i]), low = digit(hex[i + 1]);
    if (high < 0 || low < 0) return false;
    out.push_back(static_cast<char>(high * 16 + low));
  }
  return true;
}

}  // namespace

std::string format_core_record(const std::vector<RecordedCore>& cores) {
  std::string text;
  for (const auto& core : cores) {
    text += std::to_string(core.pid) + " " + std::to_string(core.created) + " " +
            to_hex(core.image) + (core.elevated ? " elevated\n" : " child\n");
  }
  return text;
}

std::vector<RecordedCore> parse_core_record(const std::string& text) {
  std::vector<RecordedCore> out;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string pid, created, hex, kind, extra;
    if (!(fields >> pid >> created >> hex >> kind) || (fields >> extra)) continue;
    if (kind != "child" && kind != "elevated") continue;
    if (pid.find_first_not_of("0123456789") != std::string::npos ||
        created.find_first_not_of("0123456789") != std::string::npos || pid.size() > 10 ||
        created.size() > 20) {
      continue;
    }
    RecordedCore core;
    try {
      const unsigned long long id = std::stoull(pid);
      if (id == 0 || id > UINT32_MAX) continue;
      core.pid = static_cast<uint32_t>(id);
      core.created = std::stoull(created);
    } catch (const std::exception&) {
      continue;  // out of range
    }
    if (!from_hex(hex, core.image)) continue;
    core.elevated = kind == "elevated";
    out.push_back(core);
  }
  return out;
}

}  // namespace nimbrel
