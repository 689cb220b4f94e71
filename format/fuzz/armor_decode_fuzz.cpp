// armor_decode on arbitrary text: never crashes, and whatever it accepts survives a round trip
// through armor_encode.
#include <cstdlib>
#include <string_view>

#include "quvar/format/armor.hpp"

using namespace quvar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto decoded = format::armor_decode(text);
  if (!decoded.ok()) return 0;
  auto again = format::armor_decode(format::armor_encode(decoded->bytes, decoded->kind));
  if (!again.ok() || again->kind != decoded->kind || again->bytes != decoded->bytes) std::abort();
  return 0;
}
