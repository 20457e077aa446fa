#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/unique_fd.h"

namespace nimbrel {

/// The single-instance guard where no session bus exists: one primary per user and display,
/// found through a lock file and a socket in the user's runtime directory.
class LocalInstanceGuard {
 public:
  enum class Role { kPrimary, kSecondary };

  /// Decides this process's role for the current display. A secondary has already asked the
  /// primary to show its window (or found it still starting, and asked nothing).
  static std::unique_ptr<LocalInstanceGuard> acquire(Role& role);
  ~LocalInstanceGuard();

  /// Answers later starts: each calls `show` on the thread running the default main context.
  void listen(std::function<void()> show);

 private:
  LocalInstanceGuard(UniqueFd lock, std::string socket_path);

  UniqueFd lock_;
  std::string socket_path_;
  void* service_ = nullptr;  // GSocketService, kept out of this header
  std::function<void()> show_;
};

}  // namespace nimbrel
