#pragma once
// Reading record files whole: keys, certificates, τ data, signatures, trust-store entries,
// configuration and passphrase files. None comes near a megabyte, so anything larger, and
// anything that may never end (a device, a FIFO, a link to one), is refused before it can
// fill memory or keep the program waiting.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "quvar/common/io_error.hpp"
#include "quvar/common/result.hpp"

namespace quvar {

inline constexpr std::size_t kMaxRecordFileBytes = std::size_t{1} << 20;

// The file at `path` (links followed), handed to `take` piece by piece; the buffer each piece
// lies in is wiped afterwards, so secrets can be read this way. Refusals, with
// IoError::refused set and the reason as text: "not a regular file", "file is larger than
// {limit} bytes" (also for a file that grows past the limit while it is read). The OS error
// when the file cannot be opened or read ("Is a directory (os error 21)" for a directory).
Result<void, IoError> read_record_file(const std::filesystem::path& path, std::size_t limit,
                                       const std::function<void(std::span<const char>)>& take);

// The record file's bytes, which must be UTF-8: IoError "stream did not contain valid UTF-8"
// when they are not; the refusals and OS errors of read_record_file.
Result<std::string, IoError> read_utf8_file(const std::filesystem::path& path,
                                            std::size_t limit = kMaxRecordFileBytes);

}  // namespace quvar
