/*
 * Builds a command line that Windows parsers split back into the same arguments. One template does
 * the quoting for both UTF-8 and UTF-16, and the line builder applies it to each argument after
 * the program.
 */
#include "common/windows_command_line.h"

namespace nimbrel {

namespace {

template <typename Char>
std::basic_string<Char> quote(std::basic_string_view<Char> argument) {
  // The final 0 terminates the set, because find_first_of reads it as a C string.
  constexpr Char kSpecial[] = {' ', '\t', '\n', '\v', '"', 0};
  if (!argument.empty() && argument.find_first_of(kSpecial) == argument.npos) {
    return std::basic_string<Char>(argument);
  }
  std::basic_string<Char> quoted(1, Char('"'));
  // Length of the current backslash run, held back until the next character decides its form. For
  // a\"b the run is 1, so 1 * 2 + 1 = 3 backslashes precede the quote.
  size_t backslashes = 0;
  for (Char c : argument) {
    if (c == Char('\\')) {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a quote follows them.
    quoted.append(c == Char('"') ? backslashes * 2 + 1 : backslashes, Char('\\'));
    backslashes = 0;
    quoted += c;
  }
  // The closing quote would turn trailing backslashes into escapes.
  quoted.append(backslashes * 2, Char('\\'));
  quoted += Char('"');
  return quoted;
}

}  // namespace

std::string quote_windows_argument(std::string_view argument) { return quote(argument); }

std::wstring quote_windows_argument(std::wstring_view argument) { return quote(argument); }

std::string windows_command_line(std::string_view program,
                                 const std::vector<std::string>& arguments) {
  std::string line;
  line.reserve(program.size() + 2);
  line.push_back('"');
  line.append(program);
  line.push_back('"');
  for (const auto& argument : arguments) {
    line.push_back(' ');
    line.append(quote_windows_argument(argument));
  }
  return line;
}

}  // namespace nimbrel
