#include "engine/secure_random.h"

namespace nimbrel {

Result<std::string> random_hex(size_t bytes) {
  NIMBREL_TRY_ASSIGN(const auto raw, random_bytes(bytes));
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(raw.size() * 2);
  for (const unsigned char b : raw) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

}  // namespace nimbrel
