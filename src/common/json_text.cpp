/*
 * Writes a JSON tree as compact text by walking it recursively and appending to one string that
 * the whole walk shares. Objects, arrays and valid UTF-8 strings are written here; numbers,
 * booleans, null and invalid strings go through the library's dump. Both paths have to agree with
 * the library's output, so the escapes keep its short forms and lowercase hex digits.
 */
#include "common/json_text.h"

#include <cstdint>

#include "common/text.h"

namespace nimbrel {
namespace {

using nlohmann::ordered_json;

constexpr char kHex[] = "0123456789abcdef";

// Writes only the low 16 bits of `unit`, so a code point above 0xFFFF has to be split into
// surrogates first.
void append_u_escape(std::string& out, uint32_t unit) {
  const char text[6] = {
      '\\',           'u', kHex[(unit >> 12) & 15], kHex[(unit >> 8) & 15], kHex[(unit >> 4) & 15],
      kHex[unit & 15]};
  out.append(text, 6);
}

// Valid UTF-8 only (checked by the caller).
void append_string(std::string& out, const std::string& text, bool ascii_only) {
  out += '"';
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  // Bytes from plain_from up to i need no escape and are not copied yet; flush appends them in one
  // go. plain_from must then move past the escaped character, or its raw bytes would be written
  // too.
  size_t plain_from = 0;
  auto flush = [&](size_t to) { out.append(text, plain_from, to - plain_from); };
  for (size_t i = 0; i < n;) {
    const unsigned char c = bytes[i];
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    if (c >= 0x7F && !ascii_only) {
      ++i;
      continue;
    }
    flush(i);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\r':
          out += "\\r";
          break;
        default:
          append_u_escape(out, c);
      }
      ++i;
    } else {
      const auto sequence = decode_utf8(std::string_view(text).substr(i));
      // The caller checked the text; the replacement only keeps a broken one from reading past.
      uint32_t point = sequence.code_point.value_or(0xFFFD);
      const size_t length = sequence.length;
      if (point <= 0xFFFF) {
        append_u_escape(out, point);
      } else {
        point -= 0x10000;
        append_u_escape(out, 0xD800 + (point >> 10));
        append_u_escape(out, 0xDC00 + (point & 0x3FF));
      }
      i += length;
    }
    plain_from = i;
  }
  flush(n);
  out += '"';
}

void append(std::string& out, const ordered_json& value, bool ascii_only) {
  switch (value.type()) {
    case ordered_json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out += ',';
        first = false;
        // Wrapping the key as a JSON value sends it through the same UTF-8 check and escaping as a
        // string value.
        append(out, ordered_json(key), ascii_only);
        out += ':';
        append(out, member, ascii_only);
      }
      out += '}';
      return;
    }
    case ordered_json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ',';
        first = false;
        append(out, element, ascii_only);
      }
      out += ']';
      return;
    }
    case ordered_json::value_t::string: {
      const auto& text = value.get_ref<const std::string&>();
      // Invalid text is rare; the library's own replacement keeps its exact output.
      if (is_valid_utf8(text)) return append_string(out, text, ascii_only);
      break;
    }
    default:
      break;
  }
  out += value.dump(-1, ' ', ascii_only, ordered_json::error_handler_t::replace);
}

}  // namespace

std::string dump_compact(const nlohmann::ordered_json& value, bool ascii_only) {
  std::string out;
  append(out, value, ascii_only);
  return out;
}

}  // namespace nimbrel
