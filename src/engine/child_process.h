#pragma once

namespace nimbrel {

/// A proxy core started as a normal child process. Owning it owns the OS handles.
class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  /// True once the process has ended (a non-blocking check).
  virtual bool has_exited() = 0;
  /// Ends the process and waits for it; failures are ignored.
  virtual void terminate() = 0;
};

}  // namespace nimbrel
