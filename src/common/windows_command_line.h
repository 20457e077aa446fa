#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nimbrel {

/// One argument quoted so that the C runtime and CommandLineToArgvW read it back unchanged:
/// plain when it has no blank or quote and is not empty, else in quotes with backslashes doubled
/// before a quote and at the end.
std::string quote_windows_argument(std::string_view argument);
/// The same on UTF-16, for text that must reach the system unconverted.
std::wstring quote_windows_argument(std::wstring_view argument);

/// The command line for CreateProcessW: the program in quotes (it has its own parsing rules and
/// cannot hold a quote), then each argument quoted as above, separated by single spaces.
std::string windows_command_line(std::string_view program,
                                 const std::vector<std::string>& arguments);

}  // namespace nimbrel
