#pragma once
// Result<T, E>: either a value or an error. g++ 12 has no std::expected.
#include <cassert>
#include <type_traits>
#include <utility>
#include <optional>
#include <variant>

namespace quvar {

template <class E>
struct Err {
  E error;
};
template <class E>
Err(E) -> Err<E>;

template <class E>
Err<std::decay_t<E>> make_err(E&& e) {
  return Err<std::decay_t<E>>{std::forward<E>(e)};
}

template <class T, class E>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  Result(const T& v) : v_(std::in_place_index<0>, v) {}
  Result(T&& v) : v_(std::in_place_index<0>, std::move(v)) {}
  template <class U, class = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                              !std::is_same_v<std::decay_t<U>, Result> &&
                                              !std::is_same_v<std::decay_t<U>, T>>>
  Result(U&& v) : v_(std::in_place_index<0>, std::forward<U>(v)) {}
  template <class G>
  Result(Err<G>&& e) : v_(std::in_place_index<1>, std::move(e.error)) {}
  template <class G>
  Result(const Err<G>& e) : v_(std::in_place_index<1>, e.error) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  E& error() & { assert(!ok()); return std::get<1>(v_); }
  const E& error() const& { assert(!ok()); return std::get<1>(v_); }
  E&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }

 private:
  std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Result() = default;
  template <class G>
  Result(Err<G>&& e) : err_(std::in_place, std::move(e.error)) {}
  template <class G>
  Result(const Err<G>& e) : err_(std::in_place, e.error) {}

  bool ok() const { return !err_.has_value(); }
  explicit operator bool() const { return ok(); }
  void value() const { assert(ok()); }
  E& error() & { assert(!ok()); return *err_; }
  const E& error() const& { assert(!ok()); return *err_; }
  E&& error() && { assert(!ok()); return std::move(*err_); }

 private:
  std::optional<E> err_;
};

}  // namespace quvar

#define QUVAR_CAT_(a, b) a##b
#define QUVAR_CAT(a, b) QUVAR_CAT_(a, b)

// QUVAR_TRY(auto x, expr): evaluates expr (a Result); on error returns it from the enclosing
// function, else binds the value.
#define QUVAR_TRY(decl, expr)                                             \
  auto QUVAR_CAT(quvar_try_, __LINE__) = (expr);                          \
  if (!QUVAR_CAT(quvar_try_, __LINE__).ok())                              \
    return ::quvar::Err{std::move(QUVAR_CAT(quvar_try_, __LINE__)).error()}; \
  decl = std::move(QUVAR_CAT(quvar_try_, __LINE__)).value()

// QUVAR_CHECK(expr): for Result<void, E>; returns the error if there is one.
#define QUVAR_CHECK(expr)                                                 \
  do {                                                                    \
    auto quvar_chk_ = (expr);                                             \
    if (!quvar_chk_.ok()) return ::quvar::Err{std::move(quvar_chk_).error()}; \
  } while (0)
