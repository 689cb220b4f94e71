#pragma once
// Writing files with exact permission bits, each replaced as a whole (atomic_file.hpp).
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

// Replaces `path` as a whole through the atomic writer (see atomic_file.hpp): the file gets
// exactly `mode` before its first byte; a symbolic link at `path` is replaced, not followed;
// on any failure `path` is as it was and no temporary is left. With `sync` the data is on disk
// before the file takes the name.
Result<void, CryptoError> write_file_with_mode(const std::filesystem::path& path, ByteView bytes,
                                               mode_t mode, bool sync = false);
// Mode 0644.
Result<void, CryptoError> write_world_readable_file(const std::filesystem::path& path,
                                                    ByteView bytes);
// Mode 0600.
Result<void, CryptoError> write_owner_only_file(const std::filesystem::path& path, ByteView bytes,
                                                bool sync = false);

// An error of a multi-step file operation in the commands' form: the message is what the user
// sees; the cause stays attached beneath it.
struct FileWriteError {
  std::string message;
  std::variant<CryptoError, IoError> cause;

  std::string cause_message() const;
  // The operating-system error underneath, for messages that show its text alone.
  IoError io_error() const;
};

// Replaces `target` with `bytes` through the atomic writer; `temp` is the sibling named in
// messages. `mode` none: 0666 less the umask. With `sync` the file is on disk before the
// rename, and the directory entry after it.
// Failures: "{temp_label} {temp}" (e.g. "failed to write temp key file x.qkey.tmp"; cause a
// CryptoError) or "failed to rename {temp} -> {target}" (cause the IoError). A failure leaves
// the target untouched and no temporary behind; a file already named `temp` is not touched.
Result<void, FileWriteError> write_file_atomically(const std::filesystem::path& target,
                                                   const std::filesystem::path& temp,
                                                   ByteView bytes, std::optional<mode_t> mode,
                                                   bool sync, std::string_view temp_label);

}  // namespace quvar::format
