#pragma once
// The operating-system random source (getrandom). A failure is an error: the buffer is then
// wiped, never left partly filled.
#include <cstdint>
#include <span>

#include "quvar/common/io_error.hpp"
#include "quvar/common/result.hpp"

namespace quvar {

Result<void, IoError> os_random(std::span<std::uint8_t> out) noexcept;

}  // namespace quvar
