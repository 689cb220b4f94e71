#pragma once
// A lower layer's error (I/O, crypto, configuration) as the command's error: its message as
// it is, or under a context ("failed to set 'x': ..."). For the places that only pass the
// error up; where the message is rewritten, the handler says so itself.
#include <string>
#include <string_view>
#include <utility>

#include "quvar/common/app_error.hpp"
#include "quvar/common/result.hpp"

namespace quvar::cli {

template <class T, class E>
Result<T, AppError> as_app_error(Result<T, E> r) {
  return map_error(std::move(r), [](E&& e) { return AppError(std::string(e.message())); });
}

template <class T, class E>
Result<T, AppError> as_app_error(Result<T, E> r, std::string_view context) {
  return map_error(std::move(r),
                   [context](E&& e) { return AppError::context(context, e.message()); });
}

}  // namespace quvar::cli
