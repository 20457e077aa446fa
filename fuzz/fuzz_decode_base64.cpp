// The decoder must accept exactly the canonical encodings: whatever it accepts re-encodes to the
// same text (URL-safe digits mapped), and every encoding decodes back to its bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/base64_encode.h"
#include "subscription/parse.h"

namespace {}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto bytes = nimbrel::decode_base64(text)) {
    std::string standard(text);
    for (char& c : standard) c = c == '-' ? '+' : c == '_' ? '/' : c;
    if (nimbrel::encode_base64(*bytes) != standard) std::abort();
  }
  const auto back = nimbrel::decode_base64(nimbrel::encode_base64(text));
  if (!back || *back != text) std::abort();
  return 0;
}
