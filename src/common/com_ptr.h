#pragma once
// One owning reference to a COM object; Windows files only. Not WRL's ComPtr: mingw-w64's
// Attach takes a reference of its own where Microsoft's adopts the caller's, so the same code
// would leak under one toolchain or release too early under the other.

#include <unknwn.h>

#include <cstddef>
#include <utility>

namespace nimbrel::win {

template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  ComPtr(const ComPtr& other) { copy_from(other.object_); }
  ComPtr(ComPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~ComPtr() { reset(); }

  /// Holds `object` with a reference of its own; the caller keeps its own reference.
  void copy_from(T* object) {
    if (object) object->AddRef();
    reset();
    object_ = object;
  }
  /// Takes over the caller's reference to `object` (a freshly made one).
  void attach(T* object) {
    reset();
    object_ = object;
  }
  /// For an out parameter: lets go of the current object and receives the new one.
  T** put() {
    reset();
    return &object_;
  }
  void reset() {
    if (T* old = std::exchange(object_, nullptr)) old->Release();
  }

  T* get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
};

}  // namespace nimbrel::win
