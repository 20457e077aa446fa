#pragma once

#include <cstdint>

namespace nimbrel {

/// What a non-blocking look at a child process found.
enum class ChildState { kRunning, kExited, kError };

/// A proxy core started as a normal child process. Owning it owns the OS handles; dropping it
/// closes them without ending the process.
class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  /// The process id, for the connection log.
  virtual uint32_t id() const = 0;
  /// A wait with timeout 0: running, exited, or the wait itself failed.
  virtual ChildState poll() = 0;
  /// Ends the process (exit code 1 where the platform allows one), waits for it without a time
  /// limit and releases its handles. Failures are ignored.
  virtual void terminate() = 0;
};

}  // namespace nimbrel
