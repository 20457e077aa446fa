// percent_decode and the text helpers it rests on, checked against each other.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/text.h"
#include "subscription/parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace nimbrel;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // A plain re-statement of the rule, without the fast paths of the real one.
  std::string expected;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) && hex(text[i + 2])) {
      expected += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      expected += text[i];
    }
  }
  const std::string decoded = percent_decode(text);
  if (decoded != utf8_lossy(expected) || !is_valid_utf8(decoded)) std::abort();

  const std::string lossy = utf8_lossy(text);
  if (!is_valid_utf8(lossy)) std::abort();
  if (is_valid_utf8(text) != (lossy == text)) std::abort();

  const std::string_view trimmed = trim(text);
  if (trimmed.data() < text.data() || trimmed.data() + trimmed.size() > text.data() + text.size()) {
    std::abort();
  }
  if (trim(trimmed) != trimmed) std::abort();
  // Trimming valid text never splits a character.
  if (is_valid_utf8(text) && !is_valid_utf8(trimmed)) std::abort();

  // The lines, each followed by "\n" or "\r\n" (the last one possibly by nothing), are the text.
  size_t at = 0;
  for (const auto line : split_lines(text)) {
    if (line.data() != text.data() + at || line.find('\n') != std::string_view::npos) std::abort();
    at += line.size();
    if (text.substr(at).starts_with("\r\n")) {
      at += 2;
    } else if (text.substr(at).starts_with('\n')) {
      at += 1;
    } else if (at != text.size()) {
      std::abort();
    }
  }
  if (at != text.size()) std::abort();
  return 0;
}
