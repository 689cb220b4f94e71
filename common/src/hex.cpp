/*
 * Converts bytes to and from base-16 text; encoding always writes lowercase, and decoding accepts
 * either case.
 */
#include "quvar/common/hex.hpp"

namespace quvar {
namespace {

std::string encode(ByteView bytes, const char* digits) {
  std::string out(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // High nibble first, so 0xab becomes "ab".
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 0x0f];
  }
  return out;
}

int nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string hex_encode(ByteView bytes) { return encode(bytes, "0123456789abcdef"); }

std::optional<Bytes> hex_decode(std::string_view text) {
  // Odd length is rejected before any digit is read; empty text decodes to an empty buffer.
  if (text.size() % 2 != 0) return std::nullopt;
  Bytes out(text.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    int hi = nibble(text[2 * i]), lo = nibble(text[2 * i + 1]);
    // The first non-hex character ends decoding with nullopt, and no partial result is returned.
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return out;
}

}  // namespace quvar
