#pragma once
// Writing files with exact permission bits, and atomic replacement through a temporary sibling.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "quvar/common/bytes.hpp"
#include "quvar/common/io_error.hpp"
#include "quvar/common/result.hpp"
#include "quvar/crypto/error.hpp"

namespace quvar::format {

using crypto::CryptoError;

inline constexpr mode_t kWorldReadable = 0644;
inline constexpr mode_t kOwnerOnly = 0600;

// Creates (with `mode` less the umask) or truncates `path` (following a symbolic link, as any
// in-place write does), gives it exactly `mode` on the open descriptor before the first byte,
// then writes all bytes.
// With `sync` the data is flushed to disk before the file is closed.
Result<void, CryptoError> write_file_with_mode(const std::filesystem::path& path, ByteView bytes,
                                               mode_t mode, bool sync = false);
// Mode 0644.
Result<void, CryptoError> write_world_readable_file(const std::filesystem::path& path,
                                                    ByteView bytes);
// Mode 0600.
Result<void, CryptoError> write_owner_only_file(const std::filesystem::path& path, ByteView bytes,
                                                bool sync = false);

// A fresh temporary file: a stale file or planted link at `temp` is removed first, then `temp`
// is created exclusively without following links (a link planted in between makes it fail
// rather than write elsewhere). `mode` none: 0666 less the umask; else created with `mode` less
// the umask and given exactly `mode` before the first byte.
Result<void, CryptoError> write_fresh_file(const std::filesystem::path& temp, ByteView bytes,
                                           std::optional<mode_t> mode, bool sync);

// An error of a multi-step file operation in the commands' form: the message is what the user
// sees; the cause stays attached beneath it.
struct FileWriteError {
  std::string message;
  std::variant<CryptoError, IoError> cause;

  std::string cause_message() const;
};

// Writes `bytes` to `temp` with write_fresh_file, then renames it over `target`. With `sync`
// the file is on disk before the rename, and the directory entry after it.
// Failures: "{temp_label} {temp}" (e.g. "failed to write temp key file x.qkey.tmp") or
// "failed to rename {temp} -> {target}". A failed write leaves the target untouched.
Result<void, FileWriteError> write_file_atomically(const std::filesystem::path& target,
                                                   const std::filesystem::path& temp,
                                                   ByteView bytes, std::optional<mode_t> mode,
                                                   bool sync, std::string_view temp_label);

}  // namespace quvar::format
