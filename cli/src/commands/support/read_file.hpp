#pragma once
// Reading a whole input file as bytes.
#include <filesystem>

#include "quvar/common/bytes.hpp"
#include "quvar/common/io_error.hpp"
#include "quvar/common/result.hpp"

namespace quvar::cli {

// All bytes of the file (links followed); the OS error when it cannot be opened or read (a
// directory fails on reading).
Result<Bytes, IoError> read_file_bytes(const std::filesystem::path& path);

}  // namespace quvar::cli
