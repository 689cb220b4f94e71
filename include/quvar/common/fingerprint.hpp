#pragma once
// The 32-byte identity fingerprint of a key, its hex text and the forms shown to people.
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quvar/common/bytes.hpp"
#include "quvar/common/result.hpp"

namespace quvar {

enum class FingerprintParseError {
  kNotHex,  // odd length or a non-hex digit
  kNotThirtyTwoBytes,
};

// "invalid fingerprint hex" / "fingerprint must be 32 bytes".
std::string_view describe(FingerprintParseError error) noexcept;

class Fingerprint {
 public:
  static constexpr std::size_t kSize = 32;
  using Array = std::array<std::uint8_t, kSize>;

  constexpr Fingerprint() = default;  // 32 zero bytes: "no key named"
  explicit constexpr Fingerprint(const Array& bytes) noexcept : b_(bytes) {}
  explicit Fingerprint(std::span<const std::uint8_t, kSize> bytes) noexcept;
  // None unless exactly 32 bytes.
  static std::optional<Fingerprint> from_bytes(ByteView bytes) noexcept;
  // 64 hex digits in either case.
  static Result<Fingerprint, FingerprintParseError> parse(std::string_view hex);

  // 64 lower-case digits, the form records store.
  std::string hex() const;
  // Hex in groups of 8 digits separated by spaces, as key listings show it.
  std::string grouped() const;
  // The first 16 hex digits.
  std::string short_form() const;

  const Array& bytes() const noexcept { return b_; }
  std::span<const std::uint8_t, kSize> view() const noexcept { return b_; }
  operator ByteView() const noexcept { return b_; }
  const std::uint8_t* data() const noexcept { return b_.data(); }
  std::uint8_t* data() noexcept { return b_.data(); }
  static constexpr std::size_t size() noexcept { return kSize; }
  const std::uint8_t* begin() const noexcept { return b_.data(); }
  const std::uint8_t* end() const noexcept { return b_.data() + kSize; }
  std::uint8_t* begin() noexcept { return b_.data(); }
  std::uint8_t* end() noexcept { return b_.data() + kSize; }

  // Ordinary comparison: for lookups and tests, where timing reveals nothing.
  bool operator==(const Fingerprint&) const = default;
  auto operator<=>(const Fingerprint&) const = default;
  // Comparison whose timing does not depend on the bytes: for checks an attacker may probe
  // (a recomputed fingerprint against a stored one).
  bool ct_equals(const Fingerprint& other) const noexcept;

 private:
  Array b_{};
};

// The display forms of a fingerprint text as a file stores it, which may be any text: the
// grouped form keeps groups of 8 bytes and drops a group cut inside a UTF-8 sequence; the short
// form keeps at most 16 bytes without cutting one.
std::string grouped_fingerprint_text(std::string_view text);
std::string short_fingerprint_text(std::string_view text);

}  // namespace quvar
