#pragma once
// Twiddle factors of Dilithium's NTT, shared by the portable and the AVX2 code. Compile-time only.
#include <array>
#include <cstdint>

#include "dilithium_poly.hpp"

namespace quvar::pq::dil::tables {

inline constexpr std::int32_t kRoot = 1753;  // primitive 512th root of unity mod q

constexpr std::int64_t pow_mod(std::int64_t b, std::int64_t e) {
  std::int64_t r = 1;
  b %= kQ;
  while (e > 0) {
    if (e & 1) r = r * b % kQ;
    b = b * b % kQ;
    e >>= 1;
  }
  return r;
}

constexpr std::int32_t centered(std::int64_t a) {
  a %= kQ;
  if (a < 0) a += kQ;
  if (a > kQ / 2) a -= kQ;
  return static_cast<std::int32_t>(a);
}

constexpr int bitrev8(int i) {
  int r = 0;
  for (int b = 0; b < 8; ++b) r |= ((i >> b) & 1) << (7 - b);
  return r;
}

inline constexpr std::int64_t kMont = (std::int64_t{1} << 32) % kQ;

static_assert(pow_mod(kRoot, 256) == kQ - 1, "1753 must be a primitive 512th root of unity");

// zetas[i] = 2^32 * root^bitrev8(i) mod q, centred; zetas[0] is unused.
constexpr std::array<std::int32_t, kN> make_zetas() {
  std::array<std::int32_t, kN> z{};
  for (int i = 1; i < kN; ++i) z[i] = centered(kMont * pow_mod(kRoot, bitrev8(i)));
  return z;
}
inline constexpr std::array<std::int32_t, kN> kZetas = make_zetas();

// 2^64 / 256 mod q: undoes the factor 256 of the inverse transform and leaves one 2^32.
inline constexpr std::int32_t kInvNttScale = centered(kMont * kMont % kQ * pow_mod(256, kQ - 2));
static_assert(kInvNttScale == 41978);

}  // namespace quvar::pq::dil::tables
