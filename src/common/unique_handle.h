#pragma once
// One owned kernel-object HANDLE; Windows files only. Either "no handle" value of the API (null,
// or INVALID_HANDLE_VALUE from the file functions) holds nothing.

#include <windows.h>

#include <utility>

namespace nimbrel::win {

class UniqueHandle {
 public:
  UniqueHandle() = default;
  /// Takes `handle` (a freshly opened one, or either "no handle" value).
  explicit UniqueHandle(HANDLE handle) : handle_(valid(handle) ? handle : nullptr) {}
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(std::exchange(other.handle_, nullptr));
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { reset(); }

  HANDLE get() const { return handle_; }
  /// Lets go of the handle without closing it.
  [[nodiscard]] HANDLE release() { return std::exchange(handle_, nullptr); }
  explicit operator bool() const { return handle_ != nullptr; }

  /// Closes the held handle, if any, and holds `handle`. The thread's last error stays as it
  /// was, so a failure path may let go of its handle before reporting the error.
  void reset(HANDLE handle = nullptr) {
    if (HANDLE old = std::exchange(handle_, valid(handle) ? handle : nullptr)) {
      const DWORD saved = GetLastError();
      CloseHandle(old);
      SetLastError(saved);
    }
  }

  /// Closes now, reporting CloseHandle's own result: a file's last write error may only show
  /// there. TRUE when nothing was held.
  BOOL close() {
    HANDLE old = std::exchange(handle_, nullptr);
    return old ? CloseHandle(old) : TRUE;
  }

 private:
  static bool valid(HANDLE handle) { return handle && handle != INVALID_HANDLE_VALUE; }

  HANDLE handle_ = nullptr;
};

}  // namespace nimbrel::win
