#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "quvar/common/bytes.hpp"

namespace quvar {

// Lower-case hex, two digits per byte.
std::string hex_encode(ByteView bytes);
// Accepts upper and lower case; none on odd length or a non-hex digit.
std::optional<Bytes> hex_decode(std::string_view text);

}  // namespace quvar
