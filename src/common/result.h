#pragma once
// Errors are values that carry the exact text the user will see.

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace nimbrel {

struct Error {
  std::string text;
};

/// Either a value or an Error; never both, never neither.
template <typename T>
class [[nodiscard]] Result {
 public:
  template <typename U = T>
  requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, Error> &&
           !std::is_same_v<std::remove_cvref_t<U>, Result>) Result(U&& value)
      : v_(std::in_place_index<0>, std::forward<U>(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const std::string& error() const { return std::get<1>(v_).text; }

 private:
  std::variant<T, Error> v_;
};

/// Success without a value, or an Error.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_.text; }

 private:
  Error error_;
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace nimbrel

// Hands a failure on unchanged. Plain statements, so they build on every compiler; both return
// from the enclosing function, whose Result type may differ from the one tested.
#define NIMBREL_TRY_CONCAT_(a, b) a##b
#define NIMBREL_TRY_NAME_(n) NIMBREL_TRY_CONCAT_(nimbrel_try_, n)

/// Returns the failure of `expr` (a Result or Status) from the enclosing function; a value is
/// dropped.
#define NIMBREL_TRY(...)                                      \
  do {                                                        \
    if (auto&& nimbrel_try_ = (__VA_ARGS__); !nimbrel_try_) { \
      return ::nimbrel::Error{nimbrel_try_.error()};          \
    }                                                         \
  } while (false)

/// `NIMBREL_TRY_ASSIGN(auto name, expr);` declares `name` as the value of `expr` (a Result), or
/// returns its failure from the enclosing function; `NIMBREL_TRY_ASSIGN(target, expr);` assigns
/// to an existing target instead.
#define NIMBREL_TRY_ASSIGN(decl, ...) \
  NIMBREL_TRY_ASSIGN_(NIMBREL_TRY_NAME_(__LINE__), decl, __VA_ARGS__)
#define NIMBREL_TRY_ASSIGN_(tmp, decl, ...)       \
  auto tmp = (__VA_ARGS__);                       \
  if (!tmp) return ::nimbrel::Error{tmp.error()}; \
  decl = std::move(tmp).value()
