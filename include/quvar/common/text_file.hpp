#pragma once
// Reading a whole text file.
#include <filesystem>
#include <string>

#include "quvar/common/io_error.hpp"
#include "quvar/common/result.hpp"

namespace quvar {

// The file's bytes, which must be UTF-8: IoError "stream did not contain valid UTF-8" when they
// are not, the OS error when the file cannot be opened or read.
Result<std::string, IoError> read_utf8_file(const std::filesystem::path& path);

}  // namespace quvar
