#pragma once
// Twiddle factors of Kyber's NTT, shared by the portable and the AVX2 code. Compile-time only.
#include <array>
#include <cstdint>

#include "kyber.hpp"

namespace quvar::pq::kyber::tables {

constexpr std::int32_t pow_mod(std::int32_t b, int e) {
  std::int64_t r = 1;
  for (int i = 0; i < e; ++i) r = r * b % kQ;
  return static_cast<std::int32_t>(r);
}

constexpr std::int16_t centered(std::int64_t v) {
  v %= kQ;
  if (v < 0) v += kQ;
  return static_cast<std::int16_t>(v > kQ / 2 ? v - kQ : v);
}

inline constexpr std::int16_t kQinv = -3327;       // q^-1 mod 2^16
inline constexpr std::int32_t kMont = 65536 % kQ;  // 2^16 mod q
inline constexpr std::int32_t kMont2 = static_cast<std::int32_t>(std::int64_t{kMont} * kMont % kQ);

// 17 is a primitive 256th root of unity mod q; entry k is 17^bitrev7(k), in Montgomery form.
constexpr std::array<std::int16_t, 128> make_zetas() {
  std::array<std::int16_t, 128> z{};
  for (int k = 0; k < 128; ++k) {
    int br = 0;
    for (int b = 0; b < 7; ++b) {
      if ((k >> b) & 1) br |= 1 << (6 - b);
    }
    z[static_cast<std::size_t>(k)] = centered(std::int64_t{pow_mod(17, br)} * kMont);
  }
  return z;
}
inline constexpr auto kZetas = make_zetas();
static_assert(kZetas[0] == -1044 && kZetas[1] == -758);

// 2^32 / 128 mod q: undoes the 2^7 of the inverse layers and leaves the Montgomery factor in.
inline constexpr std::int16_t kInvNttFactor = centered(std::int64_t{kMont2} * (kQ - 26));
static_assert(kInvNttFactor == 1441);

}  // namespace quvar::pq::kyber::tables
