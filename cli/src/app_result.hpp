#pragma once
// A lower layer's error (I/O, crypto, configuration) as the command's error: its message as
// it is, or under a context ("failed to set 'x': ..."). For the places that only pass the
// error up; where the message is rewritten, the handler says so itself.
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "quvar/common/app_error.hpp"
#include "quvar/common/result.hpp"

namespace quvar::cli {

template <class T, class E>
Result<T, AppError> as_app_error(Result<T, E> r) {
  if (!r.ok()) return Err{AppError(std::string(r.error().message()))};
  if constexpr (std::is_void_v<T>)
    return {};
  else
    return std::move(r).value();
}

template <class T, class E>
Result<T, AppError> with_context(Result<T, E> r, std::string_view context) {
  if (!r.ok()) return Err{AppError::context(context, r.error().message())};
  if constexpr (std::is_void_v<T>)
    return {};
  else
    return std::move(r).value();
}

}  // namespace quvar::cli
