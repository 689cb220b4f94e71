#pragma once
// Round-3 Kyber (the version whose shared secret hashes the ciphertext into a SHAKE-256 key
// derivation), parameter sets K = 3 (Kyber768) and K = 4 (Kyber1024).
#include <cstddef>
#include <cstdint>

namespace quvar::pq::kyber {

inline constexpr int kN = 256;
inline constexpr int kQ = 3329;
inline constexpr std::size_t kSymBytes = 32;

struct Poly {
  std::int16_t c[kN];
};

// Arithmetic exposed for tests.
std::int16_t montgomery_reduce(std::int32_t a);  // a * 2^-16 mod q, |a| < q * 2^15
std::int16_t barrett_reduce(std::int16_t a);     // centered representative
void ntt(Poly& p);            // bit-reversed output order, as the encodings need
void invntt_tomont(Poly& p);  // inverse transform, result times 2^16
// Product of two transformed polynomials, times 2^-16.
void basemul_montgomery(Poly& r, const Poly& a, const Poly& b);
// round(2^d * x / q) mod 2^d for x in [0, q), without a division.
std::uint16_t compress(std::uint16_t x, int d);
std::uint16_t decompress(std::uint16_t y, int d);

template <int K>
struct Params {
  static_assert(K == 3 || K == 4);
  static constexpr int kDu = K == 4 ? 11 : 10;
  static constexpr int kDv = K == 4 ? 5 : 4;
  static constexpr std::size_t kPolyBytes = 384;
  static constexpr std::size_t kIndcpaSecretKeyBytes = K * kPolyBytes;
  static constexpr std::size_t kPublicKeyBytes = K * kPolyBytes + kSymBytes;
  static constexpr std::size_t kSecretKeyBytes =
      kIndcpaSecretKeyBytes + kPublicKeyBytes + 2 * kSymBytes;
  static constexpr std::size_t kCiphertextBytes = K * kDu * kN / 8 + kDv * kN / 8;
  static constexpr std::size_t kSharedSecretBytes = 32;
};

// Status: 0 success, kExternalLibError when the random source fails.
template <int K>
int keypair(std::uint8_t* pk, std::uint8_t* sk);
template <int K>
int encaps(std::uint8_t* ct, std::uint8_t* ss, const std::uint8_t* pk);
template <int K>
int decaps(std::uint8_t* ss, const std::uint8_t* ct, const std::uint8_t* sk);

// Deterministic cores of keypair (d: key seed, z: rejection value) and encaps (m: message
// before hashing).
template <int K>
void keypair_derand(std::uint8_t* pk, std::uint8_t* sk, const std::uint8_t* d,
                    const std::uint8_t* z);
template <int K>
void encaps_derand(std::uint8_t* ct, std::uint8_t* ss, const std::uint8_t* pk,
                   const std::uint8_t* m);

#define QUVAR_KYBER_DECLARE(K)                                                                    \
  extern template int keypair<K>(std::uint8_t*, std::uint8_t*);                                 \
  extern template int encaps<K>(std::uint8_t*, std::uint8_t*, const std::uint8_t*);             \
  extern template int decaps<K>(std::uint8_t*, const std::uint8_t*, const std::uint8_t*);       \
  extern template void keypair_derand<K>(std::uint8_t*, std::uint8_t*, const std::uint8_t*,     \
                                         const std::uint8_t*);                                  \
  extern template void encaps_derand<K>(std::uint8_t*, std::uint8_t*, const std::uint8_t*,      \
                                        const std::uint8_t*);
QUVAR_KYBER_DECLARE(3)
QUVAR_KYBER_DECLARE(4)
#undef QUVAR_KYBER_DECLARE

}  // namespace quvar::pq::kyber
