#pragma once
// The running core's output: copied to the core log, its last error line kept; Linux files only.

#include <cstdint>
#include <string>

#include "common/unique_fd.h"

namespace nimbrel {

/// The write end for a core about to start, whose output a reader thread takes from then on;
/// none when no pipe can be had (the core then writes where the client does). One core's output
/// at a time: the last error line starts empty here.
UniqueFd capture_core_output();

/// How many error lines the cores' output held so far (core_process.h, core_error_count).
uint64_t core_error_lines();

/// The last error line read from the core started last (core_process.h, core_last_error).
std::string last_core_error_line();

}  // namespace nimbrel
