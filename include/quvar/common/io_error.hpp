#pragma once
// An operating-system I/O error, displayed as "{text} (os error {code})".
#include <cerrno>
#include <optional>
#include <string>

namespace quvar {

struct IoError {
  std::optional<int> code;  // errno, when the error came from the OS
  std::string text;         // the OS text, or our own words for non-OS I/O errors
  // The input was refused (its size, its kind, the memory it would take) before it was read
  // whole; `text` says why.
  bool refused = false;

  static IoError from_errno(int err);
  static IoError last() { return from_errno(errno); }
  static IoError other(std::string text) { return IoError{std::nullopt, std::move(text)}; }
  static IoError refusal(std::string text) {
    IoError e = other(std::move(text));
    e.refused = true;
    return e;
  }

  // "No such file or directory (os error 2)"
  std::string message() const;
  // Debugging form: Os { code: 2, message: "No such file or directory" } or Custom { message: "..." }
  std::string debug() const;
};

}  // namespace quvar
