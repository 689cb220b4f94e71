// Kyber's polynomial arithmetic on 16 coefficients per __m256i (the samplers and encodings are
// in kyber_avx2_bytes.cpp). Every operation repeats the portable code's arithmetic lane by lane
// (same reductions, same wrap-around), so results are bit-identical; only the NTT's small
// layers move coefficients between lanes, and back.
#include "kyber_avx2.hpp"

#include <immintrin.h>

#include "kyber_avx2_lanes.hpp"
#include "kyber_zetas.hpp"
#include "ntt_avx2.hpp"

namespace quvar::pq::kyber::avx2 {
namespace {

using tables::kZetas;

// The transforms' loops are unrolled fully (#pragma GCC unroll): the polynomial stays in
// registers and the twiddle factors become constants.

// Butterfly pairs of the three small layers live in registers (r[2p], r[2p+1]) reshuffled
// so that X holds the low and Y the high members. Block of the butterfly in lane i of X:
constexpr int small_layer_block(int len, int p, int i) {
  const int c = 32 * p;
  int coeff = 0;
  if (len == 8) {
    coeff = i < 8 ? c + i : c + 16 + (i - 8);
  } else if (len == 4) {
    constexpr int kBase[4] = {0, 16, 8, 24};
    coeff = c + kBase[i / 4] + i % 4;
  } else {
    const int d = i / 2;
    coeff = d % 2 == 0 ? c + 2 * d + i % 2 : c + 16 + 2 * (d - 1) + i % 2;
  }
  return coeff / (2 * len);
}

struct LaneTable {
  alignas(32) std::int16_t z[8][16];
  alignas(32) std::int16_t zq[8][16];  // z * q^-1 mod 2^16
};

constexpr std::int16_t times_qinv(std::int16_t z) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(z * tables::kQinv));
}

constexpr LaneTable make_small_layer(int len, bool inverse) {
  LaneTable t{};
  for (int p = 0; p < 8; ++p) {
    for (int i = 0; i < 16; ++i) {
      const int b = small_layer_block(len, p, i);
      const std::int16_t z = kZetas[inverse ? 256 / len - 1 - b : 128 / len + b];
      t.z[p][i] = z;
      t.zq[p][i] = times_qinv(z);
    }
  }
  return t;
}

constexpr LaneTable kFwd8 = make_small_layer(8, false);
constexpr LaneTable kFwd4 = make_small_layer(4, false);
constexpr LaneTable kFwd2 = make_small_layer(2, false);
constexpr LaneTable kInv8 = make_small_layer(8, true);
constexpr LaneTable kInv4 = make_small_layer(4, true);
constexpr LaneTable kInv2 = make_small_layer(2, true);

// Base multiplication: the 32-bit word m of register i holds the pair at 16 i + 2 m, whose
// factor is +-zetas[64 + 4 i + m / 2] (sign by the parity of m), kept in the low half.
struct BasemulTable {
  alignas(32) std::int16_t z[16][16];
  alignas(32) std::int16_t zq[16][16];
};
constexpr BasemulTable make_basemul_table() {
  BasemulTable t{};
  for (int i = 0; i < 16; ++i) {
    for (int m = 0; m < 8; ++m) {
      const std::int16_t z0 = kZetas[64 + 4 * i + m / 2];
      const auto z = static_cast<std::int16_t>(m % 2 == 0 ? z0 : -z0);
      t.z[i][2 * m] = z;
      t.zq[i][2 * m] = times_qinv(z);
    }
  }
  return t;
}
constexpr BasemulTable kBasemul = make_basemul_table();

// Montgomery product a * b * 2^-16 with bq = b * q^-1 mod 2^16.
inline __m256i fqmul(__m256i a, __m256i b, __m256i bq) {
  const __m256i hi = _mm256_mulhi_epi16(a, b);
  const __m256i t = _mm256_mullo_epi16(a, bq);
  return _mm256_sub_epi16(hi, _mm256_mulhi_epi16(t, vq()));
}
inline __m256i fqmul_const(__m256i a, std::int16_t c) {
  return fqmul(a, _mm256_set1_epi16(c), _mm256_set1_epi16(times_qinv(c)));
}

inline void fwd_butterfly(__m256i& lo, __m256i& hi, __m256i z, __m256i zq) {
  const __m256i t = fqmul(hi, z, zq);
  hi = _mm256_sub_epi16(lo, t);
  lo = _mm256_add_epi16(lo, t);
}
inline void inv_butterfly(__m256i& lo, __m256i& hi, __m256i z, __m256i zq) {
  const __m256i t = lo;
  lo = barrett(_mm256_add_epi16(t, hi));
  hi = fqmul(_mm256_sub_epi16(hi, t), z, zq);
}

template <int Len>
inline void fwd_small(__m256i* r, const LaneTable& t) {
  simd::small_layer<16 * Len, 8>(
      r, [&t](__m256i& x, __m256i& y, int p) { fwd_butterfly(x, y, load(t.z[p]), load(t.zq[p])); });
}
template <int Len>
inline void inv_small(__m256i* r, const LaneTable& t) {
  simd::small_layer<16 * Len, 8>(
      r, [&t](__m256i& x, __m256i& y, int p) { inv_butterfly(x, y, load(t.z[p]), load(t.zq[p])); });
}

// Layers with a butterfly distance of 16 or more pair whole registers.
template <int Len>
inline void fwd_big(__m256i* r) {
  constexpr int s = Len / 16;
#pragma GCC unroll 32
  for (int i = 0; i < 16; ++i) {
    if ((i / s) % 2 != 0) continue;
    const std::int16_t z = kZetas[128 / Len + i / (2 * s)];
    fwd_butterfly(r[i], r[i + s], _mm256_set1_epi16(z), _mm256_set1_epi16(times_qinv(z)));
  }
}
template <int Len>
inline void inv_big(__m256i* r) {
  constexpr int s = Len / 16;
#pragma GCC unroll 32
  for (int i = 0; i < 16; ++i) {
    if ((i / s) % 2 != 0) continue;
    const std::int16_t z = kZetas[256 / Len - 1 - i / (2 * s)];
    inv_butterfly(r[i], r[i + s], _mm256_set1_epi16(z), _mm256_set1_epi16(times_qinv(z)));
  }
}

// Montgomery reduction of 32-bit words; the result is in the low 16 bits of each word.
inline __m256i mont32(__m256i a) {
  const __m256i t = _mm256_mullo_epi16(a, _mm256_set1_epi16(tables::kQinv));
  return _mm256_sub_epi16(_mm256_srai_epi32(a, 16), _mm256_mulhi_epi16(t, vq()));
}

}  // namespace

void ntt(Poly& p) {
  __m256i r[16];
#pragma GCC unroll 32
  for (int i = 0; i < 16; ++i) r[i] = load(p.c + 16 * i);
  fwd_big<128>(r);
  fwd_big<64>(r);
  fwd_big<32>(r);
  fwd_big<16>(r);
  fwd_small<8>(r, kFwd8);
  fwd_small<4>(r, kFwd4);
  fwd_small<2>(r, kFwd2);
#pragma GCC unroll 32
  for (int i = 0; i < 16; ++i) store(p.c + 16 * i, r[i]);
}

void invntt_tomont(Poly& p) {
  __m256i r[16];
#pragma GCC unroll 32
  for (int i = 0; i < 16; ++i) r[i] = load(p.c + 16 * i);
  inv_small<2>(r, kInv2);
  inv_small<4>(r, kInv4);
  inv_small<8>(r, kInv8);
  inv_big<16>(r);
  inv_big<32>(r);
  inv_big<64>(r);
  inv_big<128>(r);
#pragma GCC unroll 32
  for (int i = 0; i < 16; ++i) store(p.c + 16 * i, fqmul_const(r[i], tables::kInvNttFactor));
}

void basemul_acc(Poly& r, const Poly* a, const Poly* b, int k) {
  const __m256i lo_mask = _mm256_set1_epi32(0x0000FFFF);
  const __m256i swap = _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2, 3,
                                        0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
  for (int i = 0; i < 16; ++i) {
    __m256i a00 = _mm256_setzero_si256(), a11 = a00, a01 = a00;
    for (int l = 0; l < k; ++l) {
      const __m256i x = load(a[l].c + 16 * i);
      const __m256i y = load(b[l].c + 16 * i);
      a00 = _mm256_add_epi32(a00, _mm256_madd_epi16(x, _mm256_and_si256(y, lo_mask)));
      a11 = _mm256_add_epi32(a11, _mm256_madd_epi16(x, _mm256_andnot_si256(lo_mask, y)));
      a01 = _mm256_add_epi32(a01, _mm256_madd_epi16(x, _mm256_shuffle_epi8(y, swap)));
    }
    const __m256i even = _mm256_add_epi16(
        mont32(a00), fqmul(mont32(a11), load(kBasemul.z[i]), load(kBasemul.zq[i])));
    const __m256i odd = _mm256_slli_epi32(mont32(a01), 16);
    store(r.c + 16 * i, _mm256_blend_epi16(even, odd, 0xAA));
  }
}

void poly_reduce(Poly& p) {
  for (int i = 0; i < 16; ++i) store(p.c + 16 * i, barrett(load(p.c + 16 * i)));
}

void poly_tomont(Poly& p) {
  for (int i = 0; i < 16; ++i)
    store(p.c + 16 * i, fqmul_const(load(p.c + 16 * i), static_cast<std::int16_t>(tables::kMont2)));
}

void poly_add(Poly& r, const Poly& a) {
  for (int i = 0; i < 16; ++i)
    store(r.c + 16 * i, _mm256_add_epi16(load(r.c + 16 * i), load(a.c + 16 * i)));
}

void poly_sub_from(Poly& r, const Poly& a) {
  for (int i = 0; i < 16; ++i)
    store(r.c + 16 * i, _mm256_sub_epi16(load(a.c + 16 * i), load(r.c + 16 * i)));
}

}  // namespace quvar::pq::kyber::avx2
