/*
 * Builds OS and custom I/O errors and formats them two ways: message appends the errno number to
 * the text, and debug renders an Os or Custom record with the text quoted.
 */
#include "quvar/common/io_error.hpp"

#include <cstring>
#include <string>

namespace quvar {
namespace {

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    // Only quotes and backslashes get a backslash; every other character passes through unchanged.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

IoError IoError::from_errno(int err) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  const char* text = strerror_r(err, buf, sizeof buf);
  return IoError{err, text};
}

std::string IoError::message() const {
  // Example: ENOENT gives "No such file or directory (os error 2)"; an error without a code shows
  // its text alone.
  if (code) return text + " (os error " + std::to_string(*code) + ")";
  return text;
}

std::string IoError::debug() const {
  if (code) return "Os { code: " + std::to_string(*code) + ", message: " + quoted(text) + " }";
  return "Custom { message: " + quoted(text) + " }";
}

}  // namespace quvar
