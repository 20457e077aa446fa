#pragma once
// Owning holders for what GLib hands out, so every return path gives it back. Included only by
// Linux files: the platform-free code never sees GLib.

#include <glib-object.h>

#include <memory>
#include <string>

namespace nimbrel::glib {

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

/// One reference to a GObject (GSettings, GInputStream, WebKitSettings, ...).
template <typename T>
using Object = std::unique_ptr<T, ObjectUnref>;

template <typename T>
Object<T> adopt(T* object) {
  return Object<T>(object);
}

struct Free {
  void operator()(gpointer memory) const { g_free(memory); }
};

/// Memory to give back with g_free (strings from g_key_file_to_data, jsc_value_to_json, ...).
using String = std::unique_ptr<gchar, Free>;

template <typename T, void (*Release)(T*)>
struct Releaser {
  void operator()(T* p) const { Release(p); }
};

/// A GLib value with its own release function, such as GBytes and g_bytes_unref.
template <typename T, void (*Release)(T*)>
using Owned = std::unique_ptr<T, Releaser<T, Release>>;

using Bytes = Owned<GBytes, g_bytes_unref>;
using KeyFile = Owned<GKeyFile, g_key_file_free>;

/// The GError out-parameter of a GLib call, freed when the holder goes.
class ErrorSlot {
 public:
  ErrorSlot() = default;
  ErrorSlot(const ErrorSlot&) = delete;
  ErrorSlot& operator=(const ErrorSlot&) = delete;
  ~ErrorSlot() {
    if (error_) g_error_free(error_);
  }

  GError** out() { return &error_; }
  explicit operator bool() const { return error_ != nullptr; }
  /// The error's message, or `fallback` when the call set none.
  std::string message_or(const char* fallback) const { return error_ ? error_->message : fallback; }

 private:
  GError* error_ = nullptr;
};

}  // namespace nimbrel::glib
