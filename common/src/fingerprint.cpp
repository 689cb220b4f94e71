/*
 * Holds a 32-byte fingerprint and turns it into text. parse decodes hex first and checks the
 * length second, so odd-length or non-hex input reports kNotHex before any size check. hex gives
 * lowercase digits, grouped splits any text into space-separated runs of eight bytes, and
 * short_form keeps at most sixteen bytes without cutting a UTF-8 sequence. ct_equals goes through
 * ct_equal, whose running time does not depend on where the bytes differ.
 */
#include "quvar/common/fingerprint.hpp"

#include <algorithm>

#include "quvar/common/hex.hpp"
#include "quvar/common/secret.hpp"
#include "quvar/common/utf8.hpp"

namespace quvar {
namespace {

constexpr std::size_t kGroupLen = 8;
constexpr std::size_t kShortLen = 16;

// No UTF-8 sequence is cut at byte i (i <= the text's size).
bool is_char_boundary(std::string_view s, std::size_t i) {
  return utf8_floor(s, i) == i;
}

}  // namespace

std::string_view describe(FingerprintParseError error) noexcept {
  switch (error) {
    case FingerprintParseError::kNotHex:
      return "invalid fingerprint hex";
    case FingerprintParseError::kNotThirtyTwoBytes:
      return "fingerprint must be 32 bytes";
  }
  // Reached only for a value outside the enumerators; it falls back to the hex message.
  return "invalid fingerprint hex";
}

Fingerprint::Fingerprint(std::span<const std::uint8_t, kSize> bytes) noexcept {
  std::copy(bytes.begin(), bytes.end(), b_.begin());
}

std::optional<Fingerprint> Fingerprint::from_bytes(ByteView bytes) noexcept {
  // Any length but kSize gives nullopt, which parse reports as kNotThirtyTwoBytes.
  if (bytes.size() != kSize) return std::nullopt;
  Fingerprint fp;
  std::copy(bytes.begin(), bytes.end(), fp.b_.begin());
  return fp;
}

Result<Fingerprint, FingerprintParseError> Fingerprint::parse(std::string_view hex) {
  const auto decoded = hex_decode(hex);
  if (!decoded) return Err{FingerprintParseError::kNotHex};
  auto fp = from_bytes(*decoded);
  if (!fp) return Err{FingerprintParseError::kNotThirtyTwoBytes};
  return *fp;
}

std::string Fingerprint::hex() const {
  return hex_encode(b_);
}
std::string Fingerprint::grouped() const {
  return grouped_fingerprint_text(hex());
}
std::string Fingerprint::short_form() const {
  return short_fingerprint_text(hex());
}

bool Fingerprint::ct_equals(const Fingerprint& other) const noexcept {
  return ct_equal(b_, other.b_);
}

std::string grouped_fingerprint_text(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += kGroupLen) {
    const std::size_t end = std::min(text.size(), i + kGroupLen);
    if (i != 0) out += ' ';
    // A group whose edge falls inside a multi-byte sequence is left out, though the space before
    // it is already written. Hex text is ASCII, so 64 digits give eight groups joined by seven
    // spaces.
    if (is_char_boundary(text, i) && is_char_boundary(text, end)) {
      out += text.substr(i, end - i);
    }
  }
  return out;
}

std::string short_fingerprint_text(std::string_view text) {
  if (text.size() <= kShortLen) return std::string(text);
  // utf8_floor steps back off continuation bytes, so a sequence straddling byte 16 is dropped
  // whole. A 64-digit hex string becomes its first 16 digits.
  return std::string(text.substr(0, utf8_floor(text, kShortLen)));
}

}  // namespace quvar
