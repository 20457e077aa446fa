#pragma once

#include <filesystem>

#include "common/result.h"

namespace nimbrel {

/// The per-user application data directory: the roaming profile's application-data folder on
/// Windows, the XDG config home on Linux, joined with the application identifier.
Result<std::filesystem::path> resolve_app_data_dir();

}  // namespace nimbrel
