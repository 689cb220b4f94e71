#pragma once
// Passphrase sources: a passphrase file, an environment variable or a hidden prompt on the
// controlling terminal. Passphrases are returned as SecretString (quvar/common/secret.hpp).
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
