/*
 * Result holds either a value (variant index 0) or an error (index 1), and the void specialization
 * keeps only an optional error. Wrapping an error in Err is what selects the error side, while
 * plain values convert implicitly. map_error and with_context change the error type as a result
 * passes between layers. QUVAR_TRY and QUVAR_CHECK return the first error from the enclosing
 * function as an Err, which the templated Err constructors turn into the caller's Result type.
 */
#pragma once
// Result<T, E>: either a value or an error. g++ 12 has no std::expected.
#include <cassert>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace quvar {

// Err tells an error from a value even when T and E are the same type, as in Result<std::string,
// std::string>.
template <class E>
struct Err {
  E error;
};
// The deduction guide lets Err{e} deduce E from its argument, which is how both macros build it.
template <class E>
Err(E) -> Err<E>;

template <class T, class E>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  Result(const T& v) : v_(std::in_place_index<0>, v) {}
  Result(T&& v) : v_(std::in_place_index<0>, std::move(v)) {}
  // The constraints stop this constructor from taking over Result's copy and move, or competing
  // with the two T overloads. It admits values that only construct T, such as a string literal for
  // a std::string value.
  template <class U, class = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                              !std::is_same_v<std::decay_t<U>, Result> &&
                                              !std::is_same_v<std::decay_t<U>, T>>>
  Result(U&& v) : v_(std::in_place_index<0>, std::forward<U>(v)) {}
  // G need only construct E, so Err{"text"} fills a std::string error.
  template <class G>
  Result(Err<G>&& e) : v_(std::in_place_index<1>, std::move(e.error)) {}
  template <class G>
  Result(const Err<G>& e) : v_(std::in_place_index<1>, e.error) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Each accessor asserts the side it reads; with NDEBUG, std::get throws std::bad_variant_access
  // on the wrong side instead.
  T& value() & {
    assert(ok());
    return std::get<0>(v_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(v_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(v_));
  }
  E& error() & {
    assert(!ok());
    return std::get<1>(v_);
  }
  const E& error() const& {
    assert(!ok());
    return std::get<1>(v_);
  }
  E&& error() && {
    assert(!ok());
    return std::get<1>(std::move(v_));
  }

  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  // The rvalue form moves the value out, as the macros do with std::move(temp).value().
  T&& operator*() && { return std::move(*this).value(); }

 private:
  std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  // A default-constructed void result is success, which is what `return {}` yields.
  Result() = default;
  template <class G>
  Result(Err<G>&& e) : err_(std::in_place, std::move(e.error)) {}
  template <class G>
  Result(const Err<G>& e) : err_(std::in_place, e.error) {}

  bool ok() const { return !err_.has_value(); }
  explicit operator bool() const { return ok(); }
  void value() const { assert(ok()); }
  E& error() & {
    assert(!ok());
    return *err_;
  }
  const E& error() const& {
    assert(!ok());
    return *err_;
  }
  E&& error() && {
    assert(!ok());
    return std::move(*err_);
  }

 private:
  std::optional<E> err_;
};

// The error turned by `convert` (E -> G), e.g. an IoError into the caller's error type; a value
// passes unchanged.
template <class T, class E, class F>
auto map_error(Result<T, E> r, F&& convert)
    -> Result<T, std::decay_t<std::invoke_result_t<F, E&&>>> {
  if (!r.ok()) return Err{std::invoke(std::forward<F>(convert), std::move(r).error())};
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(r).value();
  }
}

// The error as text behind "{context}: ": the error itself when it is text, else its message().
template <class T, class E>
Result<T, std::string> with_context(Result<T, E> r, std::string_view context) {
  return map_error(std::move(r), [context](E&& e) {
    std::string out(context);
    out += ": ";
    // Text errors are appended as they are; any other E must provide message().
    if constexpr (std::is_convertible_v<const E&, std::string_view>) {
      out += std::string_view(e);
    } else {
      out += e.message();
    }
    return out;
  });
}

}  // namespace quvar

// The extra level expands __LINE__ before pasting, so each QUVAR_TRY gets a temporary named after
// its line; only one may appear per source line.
#define QUVAR_CAT_(a, b) a##b
#define QUVAR_CAT(a, b) QUVAR_CAT_(a, b)

// QUVAR_TRY(auto x, expr): evaluates expr (a Result); on error returns it from the enclosing
// function, else binds the value.
#define QUVAR_TRY(decl, expr)                                                \
  auto QUVAR_CAT(quvar_try_, __LINE__) = (expr);                             \
  if (!QUVAR_CAT(quvar_try_, __LINE__).ok())                                 \
    return ::quvar::Err{std::move(QUVAR_CAT(quvar_try_, __LINE__)).error()}; \
  decl = std::move(QUVAR_CAT(quvar_try_, __LINE__)).value()

// QUVAR_CHECK(expr): for Result<void, E>; returns the error if there is one.
#define QUVAR_CHECK(expr)                                                     \
  do {                                                                        \
    auto quvar_chk_ = (expr);                                                 \
    if (!quvar_chk_.ok()) return ::quvar::Err{std::move(quvar_chk_).error()}; \
  } while (0)
