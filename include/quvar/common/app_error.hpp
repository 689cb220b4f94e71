#pragma once
// The error of the command layer: one message, already holding any context
// ("failed to load key: bad passphrase"). Start-up prints it as "error: {message}".
#include <string>
#include <string_view>
#include <utility>

namespace quvar {

struct AppError {
  std::string message;

  AppError() = default;
  explicit AppError(std::string m) : message(std::move(m)) {}
  // Wraps an inner error's message under a context: "{context}: {inner}".
  static AppError context(std::string_view ctx, std::string_view inner) {
    std::string m(ctx);
    m += ": ";
    m += inner;
    return AppError(std::move(m));
  }
};

}  // namespace quvar
