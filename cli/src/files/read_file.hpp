#pragma once
// Reading a whole input file or descriptor as bytes.
#include <filesystem>

#include "quvar/common/bytes.hpp"
#include "quvar/common/io_error.hpp"
#include "quvar/common/result.hpp"

namespace quvar::cli {

// All bytes of the file (links followed); the OS error when it cannot be opened or read (a
// directory fails on reading).
Result<Bytes, IoError> read_file_bytes(const std::filesystem::path& path);

// Everything the descriptor yields until end of input (interrupted reads are retried); the
// descriptor stays open.
Result<Bytes, IoError> read_fd_bytes(int fd);

}  // namespace quvar::cli
