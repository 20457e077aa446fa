#pragma once
// The elevated side of a Windows TUN start: a small program installed beside the client and the
// core. The shell starts it with administrator rights and the configuration on its command line
// (base64 of the text): once elevated, that line can be neither changed nor read by the user's
// unelevated programs, unlike a file in the user's data folder. It runs the core from its own
// folder, never from a path it is given.

#include <cstddef>
#include <cstdint>

namespace nimbrel {

/// The step's file name, beside the core it starts.
inline constexpr wchar_t kElevationStepName[] = L"nimbrel-tun.exe";

/// The longest base64 argument the step is handed: the shell's command line holds 32767
/// characters in all, the step's own path included.
inline constexpr std::size_t kElevationStepMaxArgument = 30000;

/// Exit codes of the step when it starts no core; otherwise its exit code is the core's.
inline constexpr uint32_t kStepBadArguments = 0xE0000001;
inline constexpr uint32_t kStepNoCore = 0xE0000002;
inline constexpr uint32_t kStepSystemError = 0xE0000003;

}  // namespace nimbrel
