#pragma once
// Reading a whole input file or descriptor as bytes, within bounds: record files (keys,
// certificates, signatures ...) up to kMaxRecordFileBytes, payload inputs held in memory up
// to what a container's payload can carry.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "quvar/common/app_error.hpp"
#include "quvar/common/bytes.hpp"
#include "quvar/common/io_error.hpp"
#include "quvar/common/result.hpp"
#include "quvar/common/text_file.hpp"
#include "quvar/crypto/error.hpp"
#include "quvar/format/container.hpp"

namespace quvar::cli {

// A payload input read whole (from a pipe or a device, armored, or decrypted in memory) is
// refused past this: no container carries more.
inline constexpr std::uint64_t kMaxWholeInputBytes = format::kMaxPayloadLength;

// All bytes of the file (links followed), at most `limit`. A regular file longer than that is
// refused unread, FileTooLarge {its size, limit}; any other input once it has given more,
// FileTooLarge {limit + 1, limit}. Io with the OS error when it cannot be opened or read (a
// directory fails on reading).
Result<Bytes, crypto::CryptoError> read_file_bytes(const std::filesystem::path& path,
                                                   std::uint64_t limit = kMaxWholeInputBytes);

// CryptoError for an input that did not fit in memory: read_failure shows it as
// "{message}: out of memory".
crypto::CryptoError out_of_memory();

// What the descriptor yields, read as read_file_bytes reads an input that is not a regular
// file; the descriptor stays open.
Result<Bytes, crypto::CryptoError> read_fd_upto(int fd, std::uint64_t limit);

// A record file's bytes, as read_record_file reads them (its refusals and OS errors).
Result<Bytes, IoError> read_record_bytes(const std::filesystem::path& path);

// The record file, byte for byte, as a string; none when it cannot be read or is refused.
std::optional<std::string> read_bytes(const std::filesystem::path& path);

// Everything the descriptor yields until end of input (interrupted reads are retried); the
// descriptor stays open. Only for standard input of the stream forms, which read all of it.
Result<Bytes, IoError> read_fd_bytes(int fd);

// The command's own failure text for an input it could not read: `message` (which names the
// file) as it is, or "{message}: {why}" when the input was refused for its kind or size
// ("file is larger than 1048576 bytes", "file too large: ...", "out of memory").
AppError read_failure(std::string message, const IoError& e);
AppError read_failure(std::string message, const crypto::CryptoError& e);

}  // namespace quvar::cli
