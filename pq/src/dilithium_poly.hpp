#pragma once
// Polynomial arithmetic of Dilithium over Z_q[X]/(X^256 + 1), q = 8380417: Montgomery
// reduction, the NTT, rounding, hints, bit packing and the samplers.
#include <cstddef>
#include <cstdint>

namespace quvar::pq {
class LaneHash;
}

namespace quvar::pq::dil {

inline constexpr int kN = 256;
inline constexpr std::int32_t kQ = 8380417;
inline constexpr std::int32_t kQinv = 58728449;  // q^-1 mod 2^32
inline constexpr int kD = 13;
inline constexpr std::int32_t kGamma1 = 1 << 19;
inline constexpr std::int32_t kGamma2 = (kQ - 1) / 32;
inline constexpr std::size_t kSeedBytes = 32;
inline constexpr std::size_t kCrhBytes = 64;
inline constexpr std::size_t kTrBytes = 32;

inline constexpr std::size_t kPolyT1Bytes = 320;   // 10 bits a coefficient
inline constexpr std::size_t kPolyT0Bytes = 416;   // 13 bits
inline constexpr std::size_t kPolyZBytes = 640;    // 20 bits
inline constexpr std::size_t kPolyW1Bytes = 128;   // 4 bits
inline constexpr std::size_t poly_eta_bytes(int eta) { return eta == 2 ? 96 : 128; }

static_assert(static_cast<std::uint32_t>(kQ) * static_cast<std::uint32_t>(kQinv) == 1u);

struct Poly {
  std::int32_t c[kN];
};

// For |a| < 2^31 q: returns a * 2^-32 mod q in (-q, q).
inline std::int32_t montgomery_reduce(std::int64_t a) {
  const auto t = static_cast<std::int32_t>(static_cast<std::uint32_t>(a) *
                                           static_cast<std::uint32_t>(kQinv));
  return static_cast<std::int32_t>((a - static_cast<std::int64_t>(t) * kQ) >> 32);
}

// For a <= 2^31 - 2^22 - 1: a representative in [-6283008, 6283008].
inline std::int32_t reduce32(std::int32_t a) {
  const std::int32_t t = (a + (1 << 22)) >> 23;
  return a - t * kQ;
}

// Adds q to a negative value.
inline std::int32_t caddq(std::int32_t a) { return a + ((a >> 31) & kQ); }

// Canonical representative in [0, q).
inline std::int32_t freeze(std::int32_t a) { return caddq(reduce32(a)); }

// a = a1 * 2^d + a0 with a0 in (-2^(d-1), 2^(d-1)]; a in [0, q).
inline std::int32_t power2round(std::int32_t* a0, std::int32_t a) {
  const std::int32_t a1 = (a + (1 << (kD - 1)) - 1) >> kD;
  *a0 = a - (a1 << kD);
  return a1;
}

// a = a1 * 2 gamma2 + a0 with a0 in (-gamma2, gamma2], except that a1 = 0 and a0 = a - q
// when a - a0 = q - 1; a in [0, q). Branch-free.
inline std::int32_t decompose(std::int32_t* a0, std::int32_t a) {
  std::int32_t a1 = (a + 127) >> 7;
  a1 = (a1 * 1025 + (1 << 21)) >> 22;
  a1 &= 15;
  std::int32_t r0 = a - a1 * 2 * kGamma2;
  r0 -= (((kQ - 1) / 2 - r0) >> 31) & kQ;
  *a0 = r0;
  return a1;
}

// 1 when the low part a0 pushes the high part a1 over a boundary. Branch-free: a0 is secret.
inline std::int32_t make_hint(std::int32_t a0, std::int32_t a1) {
  const std::int32_t above = ((kGamma2 - a0) >> 31) & 1;  // a0 > gamma2
  const std::int32_t below = ((a0 + kGamma2) >> 31) & 1;  // a0 < -gamma2
  const std::int32_t x = a0 + kGamma2;
  const std::int32_t at_edge = ((x | -x) >> 31) + 1;      // a0 == -gamma2
  const std::int32_t a1_nonzero = ((-a1) >> 31) & 1;
  return above | below | (at_edge & a1_nonzero);
}

// The high part of a corrected by the hint; a in [0, q). Verification only (public data).
inline std::int32_t use_hint(std::int32_t a, std::int32_t hint) {
  std::int32_t a0;
  const std::int32_t a1 = decompose(&a0, a);
  if (hint == 0) return a1;
  return a0 > 0 ? (a1 + 1) & 15 : (a1 - 1) & 15;
}

// Coefficients must be below 2^31 - 2^22 - 1.
void poly_reduce(Poly& a);
void poly_caddq(Poly& a);
void poly_add(Poly& r, const Poly& a, const Poly& b);
void poly_sub(Poly& r, const Poly& a, const Poly& b);
void poly_shiftl(Poly& a);

// Forward NTT in place; output in bit-reversed order, each coefficient grows by at most 8q.
void ntt(Poly& a);
// Inverse NTT times 2^32; inputs below q in absolute value, outputs too.
void invntt_tomont(Poly& a);
// r = a * b * 2^-32 coefficient-wise (in the NTT domain).
void poly_pointwise_montgomery(Poly& r, const Poly& a, const Poly& b);

// 1 if some coefficient (a reduce32 representative) has |c| >= bound, else 0. Reads every
// coefficient: neither the position nor the sign of an offending one shows in timing.
int poly_chknorm(const Poly& a, std::int32_t bound);

// Packing, little-endian bit order. Unpackers accept every bit pattern.
void polyt1_pack(std::uint8_t* r, const Poly& a);
void polyt1_unpack(Poly& r, const std::uint8_t* a);
void polyt0_pack(std::uint8_t* r, const Poly& a);
void polyt0_unpack(Poly& r, const std::uint8_t* a);
void polyeta_pack(std::uint8_t* r, const Poly& a, int eta);
void polyeta_unpack(Poly& r, const std::uint8_t* a, int eta);
void polyz_pack(std::uint8_t* r, const Poly& a);
void polyz_unpack(Poly& r, const std::uint8_t* a);
void polyw1_pack(std::uint8_t* r, const Poly& a);

// Hints of k polynomials (coefficients 0 or 1, at most omega ones): the indices in increasing
// order, zero padding up to omega bytes, then k running counts.
void pack_hint(std::uint8_t* r, const Poly* h, int k, int omega);
// Accepts only the encoding pack_hint produces, so a signature has one valid form.
bool unpack_hint(Poly* h, int k, int omega, const std::uint8_t* r);

// Samplers.
// Uniform mod q from SHAKE-128(rho || nonce), nonce little-endian.
void poly_uniform(Poly& a, const std::uint8_t seed[kSeedBytes], std::uint16_t nonce);
// Uniform in [-eta, eta] from SHAKE-256(seed || nonce).
void poly_uniform_eta(Poly& a, const std::uint8_t seed[kCrhBytes], std::uint16_t nonce, int eta);
// Uniform in (-gamma1, gamma1] from SHAKE-256(seed || nonce).
void poly_uniform_gamma1(Poly& a, const std::uint8_t seed[kCrhBytes], std::uint16_t nonce);
// The same for count polynomials *a[i] with nonces[i]: four streams at a time on the vector
// path.
// poly_uniform_many may carry `side` in a spare lane while it has blocks left (vector path).
void poly_uniform_many(Poly* const* a, const std::uint8_t seed[kSeedBytes],
                       const std::uint16_t* nonces, int count, LaneHash* side = nullptr);
void poly_uniform_eta_many(Poly* const* a, const std::uint8_t seed[kCrhBytes],
                           const std::uint16_t* nonces, int count, int eta);
void poly_uniform_gamma1_many(Poly* const* a, const std::uint8_t seed[kCrhBytes],
                              const std::uint16_t* nonces, int count);
// The samplers above draw four streams at a time (the vector path is active).
bool vector_sampling();
// tau coefficients of +-1, the rest 0, from SHAKE-256(seed).
void poly_challenge(Poly& c, const std::uint8_t seed[kSeedBytes], int tau);

}  // namespace quvar::pq::dil
