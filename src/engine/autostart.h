#pragma once

#include "common/result.h"

namespace nimbrel {

/// Registers the running executable to start at logon under the name "Nimbrel" (`enabled`
/// true), or removes that entry, ignoring every failure of the removal (`enabled` false).
Status set_autostart_entry(bool enabled);

/// True exactly when the "Nimbrel" entry exists and reads as text; its target is not compared
/// with the running executable. Fails only when the place of the entries cannot be opened.
Result<bool> autostart_entry_present();

}  // namespace nimbrel
