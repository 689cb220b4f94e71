#pragma once
// Standard-alphabet Base64 with "=" padding. The decoder accepts only the canonical padded form.
#include <string>
#include <string_view>

#include "quvar/common/bytes.hpp"
#include "quvar/common/result.hpp"

namespace quvar {

std::string base64_encode(ByteView bytes);
// Errors: "Invalid symbol {byte}, offset {offset}.", "Invalid input length: {len}",
// "Invalid last symbol {byte}, offset {offset}.", "Invalid padding".
Result<Bytes, std::string> base64_decode(std::string_view text);

}  // namespace quvar
