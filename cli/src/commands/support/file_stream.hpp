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
#include "quvar/format/container_stream.hpp"

namespace quvar::cli {

// A regular file is read where it lies; a pipe, a terminal or a device, whose size is not
// known in advance, is read whole first. A failure after opening is kept in error().
class InputFile final : public format::ByteSource {
 public:
  // The OS error when the path cannot be opened or is a directory.
  static Result<InputFile, IoError> open(const std::filesystem::path& path);
  InputFile(InputFile&&) noexcept;
  InputFile& operator=(InputFile&&) noexcept;
  ~InputFile() override;

  std::uint64_t size() const override { return size_; }
  bool read_at(std::uint64_t offset, std::uint8_t* out, std::size_t n) override;
  // The whole content (read whole inputs only hand theirs over; regular files are read now).
  Result<Bytes, IoError> read_all();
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

// "{path}.tmp", created exclusively without following a link (a stale one is removed first),
// 0666 less the umask. commit() checks the target as write_output_atomic does and renames;
// without a commit the temporary file is removed. Messages: those of write_output_atomic.
class OutputFile final : public format::ByteSink {
 public:
  static Result<OutputFile, AppError> create(const std::filesystem::path& path);
  OutputFile(OutputFile&&) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;
  ~OutputFile() override;

  bool write(ByteView bytes) override;
  // The write failure, in the words write_output_atomic uses.
  AppError error() const;
  bool failed() const { return failed_; }
  // Without `force` an existing target fails with "file already exists: ...".
  Result<void, AppError> commit(bool force);
  // Removes the temporary file now.
  void discard();

 private:
  OutputFile() = default;
  std::filesystem::path path_;
  std::filesystem::path temp_;
  int fd_ = -1;
  bool failed_ = false;
  bool committed_ = false;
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

}  // namespace quvar::cli
