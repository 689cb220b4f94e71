// Dilithium's forward and inverse NTT on 16 coefficients per __m512i, for processors with
// AVX-512: the polynomial fits the 32 registers whole and each multiply covers twice the lanes.
// The arithmetic is that of dilithium_avx2.cpp lane by lane, so results are bit-identical.
// Entered only when use_avx512vl() holds (AVX-512F and AVX-512VL).
#include <immintrin.h>

// GCC 12's AVX-512 intrinsics start their merge operand from a deliberately undefined
// vector, which -Wuninitialized reports once they are inlined here.
#pragma GCC diagnostic ignored "-Wuninitialized"

#include "dilithium_avx2.hpp"
#include "dilithium_zetas.hpp"

namespace quvar::pq::dil::avx512 {
namespace {

using tables::kZetas;

constexpr std::int32_t times_qinv(std::int32_t z) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(z) *
                                   static_cast<std::uint32_t>(kQinv));
}

// a * b * 2^-32 mod q as montgomery_reduce(int64 a * b), with bq = b * q^-1 mod 2^32 (see
// montmul in dilithium_avx2.cpp).
inline __m512i montmul(__m512i a, __m512i b, __m512i bq) {
  const __m512i q = _mm512_set1_epi32(kQ);
  const __m512i a_odd = _mm512_srli_epi64(a, 32);
  const __m512i b_odd = _mm512_srli_epi64(b, 32);
  const __m512i bq_odd = _mm512_srli_epi64(bq, 32);
  const __m512i pe = _mm512_mul_epi32(a, b);
  const __m512i po = _mm512_mul_epi32(a_odd, b_odd);
  const __m512i te = _mm512_mul_epi32(a, bq);
  const __m512i to = _mm512_mul_epi32(a_odd, bq_odd);
  const __m512i re = _mm512_sub_epi32(pe, _mm512_mul_epi32(te, q));
  const __m512i ro = _mm512_sub_epi32(po, _mm512_mul_epi32(to, q));
  return _mm512_mask_blend_epi32(0xAAAA, _mm512_srli_epi64(re, 32), ro);
}

// The small layers (distance 8, 4, 2, 1) work on register pairs (r[2p], r[2p+1]), that is
// coefficients 32p .. 32p + 31, split so that X holds the low and Y the high members of the
// butterflies. Coefficient in lane i of X:
constexpr int small_layer_coeff(int len, int p, int i) {
  const int c = 32 * p;
  if (len == 8) return i < 8 ? c + i : c + 16 + (i - 8);
  if (len == 4) return c + 8 * (i / 4) + i % 4;  // 128-bit blocks a0 a2 b0 b2
  if (len == 2) {
    const int u = i / 2;  // 64-bit units A0 B0 A2 B2 ...
    return u % 2 == 0 ? c + 2 * u + i % 2 : c + 16 + 2 * (u - 1) + i % 2;
  }
  return i % 2 == 0 ? c + i : c + 16 + (i - 1);
}

struct LaneTable {
  alignas(64) std::int32_t z[8][16];
  alignas(64) std::int32_t zq[8][16];
};

constexpr LaneTable make_small_layer(int len, bool inverse) {
  LaneTable t{};
  for (int p = 0; p < 8; ++p) {
    for (int i = 0; i < 16; ++i) {
      const int b = small_layer_coeff(len, p, i) / (2 * len);
      const std::int32_t z = inverse ? -kZetas[256 / len - 1 - b] : kZetas[128 / len + b];
      t.z[p][i] = z;
      t.zq[p][i] = times_qinv(z);
    }
  }
  return t;
}

constexpr LaneTable kFwd8 = make_small_layer(8, false);
constexpr LaneTable kFwd4 = make_small_layer(4, false);
constexpr LaneTable kFwd2 = make_small_layer(2, false);
constexpr LaneTable kFwd1 = make_small_layer(1, false);
constexpr LaneTable kInv8 = make_small_layer(8, true);
constexpr LaneTable kInv4 = make_small_layer(4, true);
constexpr LaneTable kInv2 = make_small_layer(2, true);
constexpr LaneTable kInv1 = make_small_layer(1, true);

template <int Len>
inline void split(__m512i a, __m512i b, __m512i& x, __m512i& y) {
  if constexpr (Len == 8) {
    x = _mm512_shuffle_i64x2(a, b, 0x44);
    y = _mm512_shuffle_i64x2(a, b, 0xEE);
  } else if constexpr (Len == 4) {
    x = _mm512_shuffle_i64x2(a, b, 0x88);
    y = _mm512_shuffle_i64x2(a, b, 0xDD);
  } else if constexpr (Len == 2) {
    x = _mm512_unpacklo_epi64(a, b);
    y = _mm512_unpackhi_epi64(a, b);
  } else {
    x = _mm512_mask_blend_epi32(0xAAAA, a, _mm512_slli_epi64(b, 32));
    y = _mm512_mask_blend_epi32(0xAAAA, _mm512_srli_epi64(a, 32), b);
  }
}
template <int Len>
inline void join(__m512i x, __m512i y, __m512i& a, __m512i& b) {
  if constexpr (Len == 8) {
    a = _mm512_shuffle_i64x2(x, y, 0x44);
    b = _mm512_shuffle_i64x2(x, y, 0xEE);
  } else if constexpr (Len == 4) {
    const __m512i lo = _mm512_shuffle_i64x2(x, y, 0x44);  // x0 x1 y0 y1
    const __m512i hi = _mm512_shuffle_i64x2(x, y, 0xEE);  // x2 x3 y2 y3
    a = _mm512_shuffle_i64x2(lo, lo, 0xD8);
    b = _mm512_shuffle_i64x2(hi, hi, 0xD8);
  } else if constexpr (Len == 2) {
    a = _mm512_unpacklo_epi64(x, y);
    b = _mm512_unpackhi_epi64(x, y);
  } else {
    a = _mm512_mask_blend_epi32(0xAAAA, x, _mm512_slli_epi64(y, 32));
    b = _mm512_mask_blend_epi32(0xAAAA, _mm512_srli_epi64(x, 32), y);
  }
}

inline void fwd_butterfly(__m512i& lo, __m512i& hi, __m512i z, __m512i zq) {
  const __m512i t = montmul(hi, z, zq);
  hi = _mm512_sub_epi32(lo, t);
  lo = _mm512_add_epi32(lo, t);
}
inline void inv_butterfly(__m512i& lo, __m512i& hi, __m512i z, __m512i zq) {
  const __m512i t = lo;
  lo = _mm512_add_epi32(t, hi);
  hi = montmul(_mm512_sub_epi32(t, hi), z, zq);
}

template <int Len>
inline void fwd_big(__m512i* r) {
  constexpr int s = Len / 16;
#pragma GCC unroll 16
  for (int i = 0; i < 16; ++i) {
    if ((i / s) % 2 != 0) continue;
    const std::int32_t z = kZetas[128 / Len + i / (2 * s)];
    fwd_butterfly(r[i], r[i + s], _mm512_set1_epi32(z), _mm512_set1_epi32(times_qinv(z)));
  }
}
template <int Len>
inline void inv_big(__m512i* r) {
  constexpr int s = Len / 16;
#pragma GCC unroll 16
  for (int i = 0; i < 16; ++i) {
    if ((i / s) % 2 != 0) continue;
    const std::int32_t z = -kZetas[256 / Len - 1 - i / (2 * s)];
    inv_butterfly(r[i], r[i + s], _mm512_set1_epi32(z), _mm512_set1_epi32(times_qinv(z)));
  }
}
template <int Len>
inline void fwd_small(__m512i* r, const LaneTable& t) {
#pragma GCC unroll 8
  for (int p = 0; p < 8; ++p) {
    __m512i x, y;
    split<Len>(r[2 * p], r[2 * p + 1], x, y);
    fwd_butterfly(x, y, _mm512_load_si512(t.z[p]), _mm512_load_si512(t.zq[p]));
    join<Len>(x, y, r[2 * p], r[2 * p + 1]);
  }
}
template <int Len>
inline void inv_small(__m512i* r, const LaneTable& t) {
#pragma GCC unroll 8
  for (int p = 0; p < 8; ++p) {
    __m512i x, y;
    split<Len>(r[2 * p], r[2 * p + 1], x, y);
    inv_butterfly(x, y, _mm512_load_si512(t.z[p]), _mm512_load_si512(t.zq[p]));
    join<Len>(x, y, r[2 * p], r[2 * p + 1]);
  }
}

}  // namespace

void ntt(Poly& a) {
  __m512i r[16];
#pragma GCC unroll 16
  for (int i = 0; i < 16; ++i) r[i] = _mm512_loadu_si512(a.c + 16 * i);
  fwd_big<128>(r);
  fwd_big<64>(r);
  fwd_big<32>(r);
  fwd_big<16>(r);
  fwd_small<8>(r, kFwd8);
  fwd_small<4>(r, kFwd4);
  fwd_small<2>(r, kFwd2);
  fwd_small<1>(r, kFwd1);
#pragma GCC unroll 16
  for (int i = 0; i < 16; ++i) _mm512_storeu_si512(a.c + 16 * i, r[i]);
}

void invntt_tomont(Poly& a) {
  __m512i r[16];
#pragma GCC unroll 16
  for (int i = 0; i < 16; ++i) r[i] = _mm512_loadu_si512(a.c + 16 * i);
  inv_small<1>(r, kInv1);
  inv_small<2>(r, kInv2);
  inv_small<4>(r, kInv4);
  inv_small<8>(r, kInv8);
  inv_big<16>(r);
  inv_big<32>(r);
  inv_big<64>(r);
  inv_big<128>(r);
  const __m512i f = _mm512_set1_epi32(tables::kInvNttScale);
  const __m512i fq = _mm512_set1_epi32(times_qinv(tables::kInvNttScale));
#pragma GCC unroll 16
  for (int i = 0; i < 16; ++i) _mm512_storeu_si512(a.c + 16 * i, montmul(r[i], f, fq));
}

}  // namespace quvar::pq::dil::avx512
