#pragma once
// Passphrase sources: a passphrase file, an environment variable or a hidden prompt on the
// controlling terminal. Passphrases are returned as SecretString, whose bytes are wiped when
// it is released (moves leave nothing behind in the source).
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quvar/common/app_error.hpp"
#include "quvar/common/bytes.hpp"
#include "quvar/common/io_error.hpp"
#include "quvar/common/result.hpp"
#include "quvar/common/secret.hpp"

namespace quvar::cli {

// A text secret (UTF-8 for passphrases) in a buffer wiped on release. Not copyable; use
// clone() for an explicit copy. Hand it to the crypto core as bytes().
class SecretString {
 public:
  SecretString() = default;
  explicit SecretString(std::string_view text) : b_(as_bytes(text)) {}
  explicit SecretString(SecretBytes bytes) noexcept : b_(std::move(bytes)) {}
  // Takes the text of a plain string and wipes the string.
  static SecretString take(std::string& text);

  std::string_view str() const noexcept { return as_text(b_.view()); }
  ByteView bytes() const noexcept { return b_.view(); }
  operator ByteView() const noexcept { return b_.view(); }
  std::size_t size() const noexcept { return b_.size(); }
  bool empty() const noexcept { return b_.empty(); }
  SecretString clone() const { return SecretString(b_.clone()); }
  void wipe() noexcept { b_.wipe(); }

  // Byte-for-byte equality in constant time for equal lengths.
  bool equals(const SecretString& other) const noexcept { return ct_equal(bytes(), other.bytes()); }

 private:
  SecretBytes b_;
};

// Exactly one source, in this order; a given source that fails is an error, never a reason to
// try the next:
//  1. `passphrase_file`: its UTF-8 text less every trailing CR and LF.
//     Failure: "failed to read passphrase file: {path}".
//  2. `passphrase_env`: the variable's value as it is (empty allowed).
//     Failure: "env var '{name}' not set or not valid UTF-8".
//  3. The terminal: unless `ask`, standard input must be a terminal, else "no passphrase
//     source: use --passphrase-file, --passphrase-env, or --ask-passphrase". Then "{prompt}: "
//     on the controlling terminal and a hidden line. Failure: "failed to read passphrase from
//     terminal".
Result<SecretString, AppError> read_passphrase(
    std::string_view prompt, const std::optional<std::filesystem::path>& passphrase_file,
    const std::optional<std::string>& passphrase_env, bool ask);

// "{prompt}: " and "Confirm {prompt}: " on the controlling terminal, two hidden lines.
// Failures: "failed to read passphrase", "failed to read passphrase confirmation",
// "passphrases do not match".
Result<SecretString, AppError> read_new_passphrase(std::string_view prompt);

// Writes `prompt` as given to the terminal at `tty_path`, reads one line with echo off and
// restores the terminal's settings on every path (also on SIGINT, SIGTERM, SIGQUIT and SIGHUP,
// re-raised after restoring); the line ending (LF, or CR LF) is not part of the result. End of
// input before a line ending or an interrupted read is an error.
Result<SecretString, IoError> read_hidden_line(std::string_view prompt,
                                               const char* tty_path = "/dev/tty");

}  // namespace quvar::cli
