#pragma once

#include <filesystem>
#include <string>

namespace nimbrel {

/// A path as UTF-8 text with the platform's separators; parts that are not valid Unicode become
/// U+FFFD.
std::string path_text(const std::filesystem::path& path);

/// True when the path converts to text without replacements.
bool path_is_unicode(const std::filesystem::path& path);

}  // namespace nimbrel
