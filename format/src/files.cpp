/*
 * Adapts the atomic file writer to the crypto error type and to fixed permission modes. Writes go
 * through write_atomically, whose FileWriteError carries either a CryptoError or an IoError. The
 * helpers here convert between the two so that callers see a single error type.
 */
#include "quvar/format/files.hpp"

#include "quvar/format/atomic_file.hpp"

namespace quvar::format {
namespace {

// A crypto cause passes through unchanged, and an IO cause is wrapped as a CryptoError IO error.
CryptoError as_crypto_error(FileWriteError e) {
  if (auto* c = std::get_if<CryptoError>(&e.cause)) return std::move(*c);
  return CryptoError::io(std::get<IoError>(std::move(e.cause)));
}

}  // namespace

Result<void, CryptoError> write_file_with_mode(const std::filesystem::path& path, ByteView bytes,
                                               mode_t mode, bool sync) {
  return map_error(write_atomically(path, bytes, AtomicFileOptions{.mode = mode, .sync = sync}),
                   as_crypto_error);
}

Result<void, CryptoError> write_world_readable_file(const std::filesystem::path& path,
                                                    ByteView bytes) {
  return write_file_with_mode(path, bytes, kWorldReadable);
}

Result<void, CryptoError> write_owner_only_file(const std::filesystem::path& path, ByteView bytes,
                                                bool sync) {
  return write_file_with_mode(path, bytes, kOwnerOnly, sync);
}

std::string FileWriteError::cause_message() const {
  if (const auto* c = std::get_if<CryptoError>(&cause)) return c->message();
  return std::get<IoError>(cause).message();
}

// Prefers a direct IO cause, then an IO error stored as the crypto error's source. Only when
// neither exists does it build a generic IO error from the crypto message.
IoError FileWriteError::io_error() const {
  if (const auto* io = std::get_if<IoError>(&cause)) return *io;
  const auto& crypto = std::get<CryptoError>(cause);
  if (auto source = crypto.source()) {
    if (const auto* io = std::get_if<IoError>(&*source)) return *io;
  }
  return IoError::other(crypto.message());
}

// Unlike the helpers above, the caller names the temporary path and its label and may leave the
// mode unset. The FileWriteError is returned without conversion.
Result<void, FileWriteError> write_file_atomically(const std::filesystem::path& target,
                                                   const std::filesystem::path& temp,
                                                   ByteView bytes, std::optional<mode_t> mode,
                                                   bool sync, std::string_view temp_label) {
  return write_atomically(target, bytes,
                          AtomicFileOptions{.mode = mode,
                                            .sync = sync,
                                            .temp = temp,
                                            .temp_label = std::string(temp_label)});
}

}  // namespace quvar::format
