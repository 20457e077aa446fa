#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace nimbrel {

/// A path as UTF-8 text with the platform's separators; parts that are not valid Unicode become
/// U+FFFD.
std::string path_text(const std::filesystem::path& path);

/// True when the path converts to text without replacements.
bool path_is_unicode(const std::filesystem::path& path);

/// A path from UTF-8 text (a compiled-in setting, for one), whatever the system's code page.
/// Invalid sequences become U+FFFD on Windows and stay bytes on POSIX.
std::filesystem::path path_from_text(std::string_view utf8);

}  // namespace nimbrel
