#pragma once
// Files read and written piece by piece: an input of known size read in place (any other kind
// of input read whole), and an output written to a temporary sibling that becomes the output
// only on commit and disappears otherwise.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "quvar/common/app_error.hpp"
#include "quvar/common/bytes.hpp"
#include "quvar/common/io_error.hpp"
#include "quvar/common/result.hpp"
#include "quvar/crypto/error.hpp"
#include "quvar/format/atomic_file.hpp"
#include "quvar/format/container_stream.hpp"

namespace quvar::cli {

// A regular file is read where it lies; a pipe, a terminal, a device or a file that reports
// no size (as those of /proc do), whose length is not known in advance, is read whole first,
// up to kMaxWholeInputBytes. A failure after opening is kept in error().
class InputFile final : public format::ByteSource {
 public:
  // Io with the OS error when the path cannot be opened or is a directory; FileTooLarge when
  // an input read whole goes past kMaxWholeInputBytes.
  static Result<InputFile, crypto::CryptoError> open(const std::filesystem::path& path);
  InputFile(InputFile&&) noexcept;
  InputFile& operator=(InputFile&&) noexcept;
  ~InputFile() override;

  std::uint64_t size() const override { return size_; }
  bool read_at(std::uint64_t offset, std::uint8_t* out, std::size_t n) override;
  // The whole content (read whole inputs only hand theirs over; regular files are read now,
  // FileTooLarge past kMaxWholeInputBytes before anything is read).
  Result<Bytes, crypto::CryptoError> read_all();
  // The next n bytes in order (sequential reading from the start).
  bool read_next(std::span<std::uint8_t> out);
  const std::optional<IoError>& error() const { return error_; }

 private:
  InputFile() = default;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::uint64_t next_ = 0;
  std::optional<Bytes> whole_;  // inputs that were read whole
  std::optional<IoError> error_;
};

// An output written piece by piece through the atomic writer: nothing appears at the path
// before commit(), and without a commit nothing is left behind.
class OutputFile final : public format::ByteSink {
 public:
  // With `sync` (plaintexts) the data is on disk before the file takes the path's name.
  // Failures: the writer's, e.g. "failed to write temp file {path}.tmp".
  static Result<OutputFile, AppError> create(const std::filesystem::path& path, bool sync);

  bool write(ByteView bytes) override;
  bool failed() const { return error_.has_value(); }
  // The write failure, in the writer's words.
  AppError error() const;
  // Without `force` an existing target fails with "file already exists: ..." (check_output_free)
  // and the written data is dropped.
  Result<void, AppError> commit(bool force);

 private:
  explicit OutputFile(format::AtomicFile file) : file_(std::move(file)) {}
  format::AtomicFile file_;
  std::optional<AppError> error_;
};

// Copies what it is given over a buffer of the caller's, from `at` onwards: decrypting a
// payload read from that same buffer leaves the plaintext in place of the ciphertext.
class InPlaceSink final : public format::ByteSink {
 public:
  InPlaceSink(std::span<std::uint8_t> buffer, std::size_t at) : buffer_(buffer), at_(at) {}
  bool write(ByteView bytes) override;
  std::size_t end() const { return at_; }

 private:
  std::span<std::uint8_t> buffer_;
  std::size_t at_;
};

// Bytes for another program on standard output, nothing added; a failure is the OS error's own
// message.
Result<void, AppError> write_raw_stdout(ByteView bytes);

}  // namespace quvar::cli
