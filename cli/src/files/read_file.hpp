#pragma once
// Reading a whole input file or descriptor as bytes.
#include <filesystem>
#include <optional>
#include <string>

#include "quvar/common/bytes.hpp"
#include "quvar/common/io_error.hpp"
#include "quvar/common/result.hpp"

namespace quvar::cli {

// All bytes of the file (links followed); the OS error when it cannot be opened or read (a
// directory fails on reading).
Result<Bytes, IoError> read_file_bytes(const std::filesystem::path& path);

// The whole file, byte for byte, as a string; none when it cannot be opened or read.
std::optional<std::string> read_bytes(const std::filesystem::path& path);

// Everything the descriptor yields until end of input (interrupted reads are retried); the
// descriptor stays open.
Result<Bytes, IoError> read_fd_bytes(int fd);

}  // namespace quvar::cli
