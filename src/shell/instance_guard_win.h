#pragma once

#include <string>

namespace nimbrel {

/// The named mutex of the first copy in this logon session.
inline constexpr char kSingleInstanceMutex[] = "NimbrelVPN_SingleInstance";

/// Creates `mutex_name` asking for ownership. True when this is the first copy: the handle then
/// stays open, unreleased, until the process ends. False when the mutex already existed; the
/// top-level window titled `window_title`, if there is one, has then been restored (also from
/// hidden) and brought to the foreground. Any other failure to create the mutex counts as first.
bool claim_single_instance(const std::string& mutex_name, const std::string& window_title);

}  // namespace nimbrel
