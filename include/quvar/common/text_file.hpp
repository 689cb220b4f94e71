#pragma once
// Reading record files whole: keys, certificates, τ data, signatures, trust-store entries,
// configuration and passphrase files. None comes near a megabyte, so anything that gives more
// (a larger file, /dev/zero, a FIFO fed forever) is refused as soon as the bound is passed,
// before it can fill memory.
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

// Who chose the file. One the user names may be anything that can be read: a pipe
// (`--passphrase-file <(...)`, /dev/stdin), a FIFO (opening one waits for its writer, as any
// reader of a named pipe does), a device (/dev/null reads as empty). One the program found by
// listing a directory is read only when it is a regular file, so a FIFO or device left there
// neither holds the listing up nor is read.
enum class RecordSource : std::uint8_t { Named, Listed };

// The file at `path` (links followed), handed to `take` piece by piece; the buffer each piece
// lies in is wiped afterwards, so secrets can be read this way. Refusals, with
// IoError::refused set and the reason as text: "file is larger than {limit} bytes" (a regular
// file unread; any other source, or a file that grows, once it has given more), "not a
// regular file" (a listed one). The OS error when the file cannot be opened or read ("Is a
// directory (os error 21)" for a directory).
Result<void, IoError> read_record_file(const std::filesystem::path& path, std::size_t limit,
                                       const std::function<void(std::span<const char>)>& take,
                                       RecordSource source = RecordSource::Named);

// The record file's bytes, which must be UTF-8: IoError "stream did not contain valid UTF-8"
// when they are not; the refusals and OS errors of read_record_file.
Result<std::string, IoError> read_utf8_file(const std::filesystem::path& path,
                                            std::size_t limit = kMaxRecordFileBytes,
                                            RecordSource source = RecordSource::Named);

}  // namespace quvar
