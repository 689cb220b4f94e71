// Dilithium's polynomial arithmetic on 8 coefficients per __m256i. Every operation repeats the
// portable code's arithmetic lane by lane (same Montgomery and Barrett-like reductions, same
// wrap-around), so results are bit-identical; only the NTT's small layers move coefficients
// between lanes, and back.
#include "dilithium_avx2.hpp"

#include <immintrin.h>

#include <cstring>

#include "dilithium_zetas.hpp"
#include "ntt_avx2.hpp"
#include "wipe.hpp"

namespace quvar::pq::dil::avx2 {
namespace {

using tables::kZetas;

// The transforms' loops are unrolled fully (#pragma GCC unroll): the polynomial stays in
// registers and the twiddle factors become constants.

inline __m256i load(const std::int32_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
inline void store(std::int32_t* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

constexpr std::int32_t times_qinv(std::int32_t z) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(z) *
                                   static_cast<std::uint32_t>(kQinv));
}

// a * b * 2^-32 mod q as montgomery_reduce(int64 a * b), with bq = b * q^-1 mod 2^32. The
// products of even and odd lanes are formed separately; a * b and t * q agree in their low
// 32 bits, so the result is the difference of the high halves.
inline __m256i montmul(__m256i a, __m256i b, __m256i bq) {
  const __m256i q = _mm256_set1_epi32(kQ);
  const __m256i a_odd = _mm256_srli_epi64(a, 32);
  const __m256i b_odd = _mm256_srli_epi64(b, 32);
  const __m256i bq_odd = _mm256_srli_epi64(bq, 32);
  const __m256i pe = _mm256_mul_epi32(a, b);
  const __m256i po = _mm256_mul_epi32(a_odd, b_odd);
  const __m256i te = _mm256_mul_epi32(a, bq);
  const __m256i to = _mm256_mul_epi32(a_odd, bq_odd);
  const __m256i re = _mm256_sub_epi32(pe, _mm256_mul_epi32(te, q));
  const __m256i ro = _mm256_sub_epi32(po, _mm256_mul_epi32(to, q));
  return _mm256_blend_epi32(_mm256_srli_epi64(re, 32), ro, 0xAA);
}

inline __m256i montmul_var(__m256i a, __m256i b) {
  return montmul(a, b, _mm256_mullo_epi32(b, _mm256_set1_epi32(kQinv)));
}

inline __m256i montmul_const(__m256i a, std::int32_t c) {
  return montmul(a, _mm256_set1_epi32(c), _mm256_set1_epi32(times_qinv(c)));
}

inline __m256i reduce32(__m256i a) {
  const __m256i t = _mm256_srai_epi32(_mm256_add_epi32(a, _mm256_set1_epi32(1 << 22)), 23);
  return _mm256_sub_epi32(a, _mm256_mullo_epi32(t, _mm256_set1_epi32(kQ)));
}

// Register pairs (r[2p], r[2p+1]) of the three small layers, reshuffled so that X holds the
// low and Y the high members of the butterflies: 128-, 64- and 32-bit granularity for
// distances 4, 2 and 1. Block of the butterfly in lane i of X:
constexpr int small_layer_block(int len, int p, int i) {
  const int c = 16 * p;
  int coeff = 0;
  if (len == 4) {
    coeff = i < 4 ? c + i : c + 8 + (i - 4);
  } else if (len == 2) {
    constexpr int kBase[4] = {0, 8, 4, 12};
    coeff = c + kBase[i / 2] + i % 2;
  } else {
    coeff = i % 2 == 0 ? c + i : c + 8 + (i - 1);
  }
  return coeff / (2 * len);
}

struct LaneTable {
  alignas(32) std::int32_t z[16][8];
  alignas(32) std::int32_t zq[16][8];
};

constexpr LaneTable make_small_layer(int len, bool inverse) {
  LaneTable t{};
  for (int p = 0; p < 16; ++p) {
    for (int i = 0; i < 8; ++i) {
      const int b = small_layer_block(len, p, i);
      const std::int32_t z = inverse ? -kZetas[256 / len - 1 - b] : kZetas[128 / len + b];
      t.z[p][i] = z;
      t.zq[p][i] = times_qinv(z);
    }
  }
  return t;
}

constexpr LaneTable kFwd4 = make_small_layer(4, false);
constexpr LaneTable kFwd2 = make_small_layer(2, false);
constexpr LaneTable kFwd1 = make_small_layer(1, false);
constexpr LaneTable kInv4 = make_small_layer(4, true);
constexpr LaneTable kInv2 = make_small_layer(2, true);
constexpr LaneTable kInv1 = make_small_layer(1, true);

inline void fwd_butterfly(__m256i& lo, __m256i& hi, __m256i z, __m256i zq) {
  const __m256i t = montmul(hi, z, zq);
  hi = _mm256_sub_epi32(lo, t);
  lo = _mm256_add_epi32(lo, t);
}
inline void inv_butterfly(__m256i& lo, __m256i& hi, __m256i z, __m256i zq) {
  const __m256i t = lo;
  lo = _mm256_add_epi32(t, hi);
  hi = montmul(_mm256_sub_epi32(t, hi), z, zq);
}

template <int Len>
inline void fwd_big(__m256i* r) {
  constexpr int s = Len / 8;
#pragma GCC unroll 32
  for (int i = 0; i < 32; ++i) {
    if ((i / s) % 2 != 0) continue;
    const std::int32_t z = kZetas[128 / Len + i / (2 * s)];
    fwd_butterfly(r[i], r[i + s], _mm256_set1_epi32(z), _mm256_set1_epi32(times_qinv(z)));
  }
}
template <int Len>
inline void inv_big(__m256i* r) {
  constexpr int s = Len / 8;
#pragma GCC unroll 32
  for (int i = 0; i < 32; ++i) {
    if ((i / s) % 2 != 0) continue;
    const std::int32_t z = -kZetas[256 / Len - 1 - i / (2 * s)];
    inv_butterfly(r[i], r[i + s], _mm256_set1_epi32(z), _mm256_set1_epi32(times_qinv(z)));
  }
}
template <int Len>
inline void fwd_small(__m256i* r, const LaneTable& t) {
  simd::small_layer<32 * Len, 16>(
      r, [&t](__m256i& x, __m256i& y, int p) { fwd_butterfly(x, y, load(t.z[p]), load(t.zq[p])); });
}
template <int Len>
inline void inv_small(__m256i* r, const LaneTable& t) {
  simd::small_layer<32 * Len, 16>(
      r, [&t](__m256i& x, __m256i& y, int p) { inv_butterfly(x, y, load(t.z[p]), load(t.zq[p])); });
}

// Index lists that move the kept 32-bit lanes of an 8-lane mask to the front.
struct CompactTable {
  alignas(8) std::uint8_t idx[256][8];
};
constexpr CompactTable make_compact_table() {
  CompactTable t{};
  for (int m = 0; m < 256; ++m) {
    int n = 0;
    for (int i = 0; i < 8; ++i)
      if ((m >> i) & 1) t.idx[m][n++] = static_cast<std::uint8_t>(i);
  }
  return t;
}
constexpr CompactTable kCompact = make_compact_table();

// Little-endian bit streams of 256 values of `bits` bits (at most 20): neighbouring 32-bit
// lanes are joined in 64 bits, and the 2 * bits groups go through a 64-bit accumulator, whole
// words at a time (32 * bits bytes is a whole number of words).
inline void store64(std::uint8_t* p, std::uint64_t v) {
  std::memcpy(p, &v, 8);
}

template <int Bits, class Encode>
void pack_poly_words(std::uint8_t* out, const Poly& a, Encode&& encode) {
  constexpr int kWidth = 2 * Bits;
  const __m256i mask = _mm256_set1_epi32((1 << Bits) - 1);
  const __m256i low32 = _mm256_set1_epi64x(0xFFFFFFFF);
  std::uint64_t acc = 0;
  int n = 0;
  alignas(32) std::uint64_t groups[4];
  for (int i = 0; i < kN; i += 8) {
    const __m256i v = _mm256_and_si256(encode(load(a.c + i)), mask);
    const __m256i q = _mm256_or_si256(_mm256_and_si256(v, low32),
                                      _mm256_slli_epi64(_mm256_srli_epi64(v, 32), Bits));
    _mm256_store_si256(reinterpret_cast<__m256i*>(groups), q);
    for (const std::uint64_t g : groups) {
      acc |= g << n;
      n += kWidth;
      if (n >= 64) {
        store64(out, acc);
        out += 8;
        n -= 64;
        acc = g >> (kWidth - n);
      }
    }
  }
  wipe(groups, sizeof groups);
}

// Below 16 bits a value, eight values (Bits bytes) are joined in registers: neighbours pair
// up in 64-bit lanes, the pairs in the low half of each 128-bit lane, and the two halves in
// two words stored whole.
template <int Bits, class Encode>
void pack_poly(std::uint8_t* out, const Poly& a, Encode&& encode) {
  if constexpr (Bits >= 16) {
    pack_poly_words<Bits>(out, a, encode);
  } else {
    const __m256i mask = _mm256_set1_epi32((1 << Bits) - 1);
    const __m256i low32 = _mm256_set1_epi64x(0xFFFFFFFF);
    for (int i = 0; i < kN; i += 8, out += Bits) {
      const __m256i v = _mm256_and_si256(encode(load(a.c + i)), mask);
      const __m256i q = _mm256_or_si256(_mm256_and_si256(v, low32),
                                        _mm256_slli_epi64(_mm256_srli_epi64(v, 32), Bits));
      const __m256i r = _mm256_or_si256(q, _mm256_slli_epi64(_mm256_srli_si256(q, 8), 2 * Bits));
      const auto lo = static_cast<std::uint64_t>(_mm256_extract_epi64(r, 0));
      const auto hi = static_cast<std::uint64_t>(_mm256_extract_epi64(r, 2));
      const std::uint64_t w0 = lo | (hi << (4 * Bits));
      if constexpr (Bits <= 8) {
        std::memcpy(out, &w0, Bits);
      } else {
        const std::uint64_t w1 = hi >> (64 - 4 * Bits);
        std::memcpy(out, &w0, 8);
        std::memcpy(out + 8, &w1, Bits - 8);
      }
    }
  }
}

// Unpacking 8 values of `Bits` bits (Bits bytes) per step: value i is the 32-bit window at
// byte (i * Bits) / 8, shifted right by (i * Bits) % 8. The upper 128-bit half is loaded from
// byte kHigh, so every window lies within its half for one byte shuffle.
template <int Bits>
struct UnpackPlan {
  static constexpr int kHigh = (4 * Bits) / 8;
  alignas(32) std::int8_t shuffle[32];
  alignas(32) std::int32_t shift[8];
};

template <int Bits>
constexpr UnpackPlan<Bits> make_unpack_plan() {
  UnpackPlan<Bits> p{};
  for (int i = 0; i < 8; ++i) {
    const int bit = i * Bits;
    const int byte = bit / 8 - (i < 4 ? 0 : UnpackPlan<Bits>::kHigh);
    for (int k = 0; k < 4; ++k) p.shuffle[4 * i + k] = static_cast<std::int8_t>(byte + k);
    p.shift[i] = bit % 8;
  }
  return p;
}

template <int Bits, class Decode>
inline void unpack8(std::int32_t* r, const std::uint8_t* in, Decode&& decode) {
  static constexpr UnpackPlan<Bits> kPlan = make_unpack_plan<Bits>();
  const __m256i v = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + UnpackPlan<Bits>::kHigh)), 1);
  const __m256i w = _mm256_srlv_epi32(
      _mm256_shuffle_epi8(v, _mm256_load_si256(reinterpret_cast<const __m256i*>(kPlan.shuffle))),
      _mm256_load_si256(reinterpret_cast<const __m256i*>(kPlan.shift)));
  store(r, decode(_mm256_and_si256(w, _mm256_set1_epi32((1 << Bits) - 1))));
}

template <int Bits, class Decode>
void unpack_poly(Poly& r, const std::uint8_t* in, Decode&& decode) {
  constexpr int kBytes = 32 * Bits;
  constexpr int kReach = UnpackPlan<Bits>::kHigh + 16;   // bytes read from a step's start
  constexpr int kDirect = (kBytes - kReach) / Bits + 1;  // steps that stay within the input
  constexpr int kTailSteps = 32 - kDirect;
  for (int g = 0; g < kDirect; ++g) unpack8<Bits>(r.c + 8 * g, in + g * Bits, decode);
  // The last steps read through a padded copy instead of past the end of the input.
  alignas(16) std::uint8_t tail[(kTailSteps - 1) * Bits + kReach] = {};
  std::memcpy(tail, in + kDirect * Bits, kTailSteps * Bits);
  for (int g = 0; g < kTailSteps; ++g)
    unpack8<Bits>(r.c + 8 * (kDirect + g), tail + g * Bits, decode);
  wipe(tail, sizeof tail);
}

inline auto minus_from(std::int32_t c) {
  return [c](__m256i v) { return _mm256_sub_epi32(_mm256_set1_epi32(c), v); };
}
inline __m256i same(__m256i v) {
  return v;
}

}  // namespace

void ntt(Poly& a) {
  __m256i r[32];
#pragma GCC unroll 32
  for (int i = 0; i < 32; ++i) r[i] = load(a.c + 8 * i);
  fwd_big<128>(r);
  fwd_big<64>(r);
  fwd_big<32>(r);
  fwd_big<16>(r);
  fwd_big<8>(r);
  fwd_small<4>(r, kFwd4);
  fwd_small<2>(r, kFwd2);
  fwd_small<1>(r, kFwd1);
#pragma GCC unroll 32
  for (int i = 0; i < 32; ++i) store(a.c + 8 * i, r[i]);
}

void invntt_tomont(Poly& a) {
  __m256i r[32];
#pragma GCC unroll 32
  for (int i = 0; i < 32; ++i) r[i] = load(a.c + 8 * i);
  inv_small<1>(r, kInv1);
  inv_small<2>(r, kInv2);
  inv_small<4>(r, kInv4);
  inv_big<8>(r);
  inv_big<16>(r);
  inv_big<32>(r);
  inv_big<64>(r);
  inv_big<128>(r);
#pragma GCC unroll 32
  for (int i = 0; i < 32; ++i) store(a.c + 8 * i, montmul_const(r[i], tables::kInvNttScale));
}

void poly_pointwise_montgomery(Poly& r, const Poly& a, const Poly& b) {
  for (int i = 0; i < kN; i += 8) store(r.c + i, montmul_var(load(a.c + i), load(b.c + i)));
}

void poly_reduce(Poly& a) {
  for (int i = 0; i < kN; i += 8) store(a.c + i, reduce32(load(a.c + i)));
}

void poly_caddq(Poly& a) {
  const __m256i q = _mm256_set1_epi32(kQ);
  for (int i = 0; i < kN; i += 8) {
    const __m256i x = load(a.c + i);
    store(a.c + i, _mm256_add_epi32(x, _mm256_and_si256(_mm256_srai_epi32(x, 31), q)));
  }
}

void poly_add(Poly& r, const Poly& a, const Poly& b) {
  for (int i = 0; i < kN; i += 8) store(r.c + i, _mm256_add_epi32(load(a.c + i), load(b.c + i)));
}

void poly_sub(Poly& r, const Poly& a, const Poly& b) {
  for (int i = 0; i < kN; i += 8) store(r.c + i, _mm256_sub_epi32(load(a.c + i), load(b.c + i)));
}

// Reads every coefficient and only the final verdict leaves the vector unit.
int poly_chknorm(const Poly& a, std::int32_t bound) {
  const __m256i limit = _mm256_set1_epi32(bound - 1);
  __m256i bad = _mm256_setzero_si256();
  for (int i = 0; i < kN; i += 8)
    bad = _mm256_or_si256(bad, _mm256_cmpgt_epi32(_mm256_abs_epi32(load(a.c + i)), limit));
  return 1 - _mm256_testz_si256(bad, bad);
}

// The matrix is public, so its candidates may steer branches and table look-ups.
std::size_t rej_uniform(std::int32_t* a, std::size_t len, const std::uint8_t* buf,
                        std::size_t buflen) {
  std::size_t ctr = 0, pos = 0;
  const __m256i gather = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 4,
                                          5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1);
  const __m256i mask = _mm256_set1_epi32(0x7FFFFF);
  const __m256i q = _mm256_set1_epi32(kQ);
  while (ctr + 8 <= len && pos + 32 <= buflen) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(buf + pos));
    v = _mm256_permute4x64_epi64(v, 0x94);  // bytes 0..15 | 8..23
    v = _mm256_and_si256(_mm256_shuffle_epi8(v, gather), mask);
    const auto good = static_cast<std::uint32_t>(
        _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(q, v))));
    std::uint64_t idx;
    __builtin_memcpy(&idx, kCompact.idx[good], 8);
    const __m256i perm = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(idx)));
    store(a + ctr, _mm256_permutevar8x32_epi32(v, perm));
    ctr += static_cast<std::size_t>(_mm_popcnt_u32(good));
    pos += 24;
  }
  while (ctr < len && pos + 3 <= buflen) {
    std::uint32_t t =
        buf[pos] | (std::uint32_t{buf[pos + 1]} << 8) | (std::uint32_t{buf[pos + 2]} << 16);
    pos += 3;
    t &= 0x7FFFFF;
    if (t < static_cast<std::uint32_t>(kQ)) a[ctr++] = static_cast<std::int32_t>(t);
  }
  return ctr;
}

void polyt1_pack(std::uint8_t* r, const Poly& a) {
  pack_poly<10>(r, a, same);
}
void polyt1_unpack(Poly& r, const std::uint8_t* a) {
  unpack_poly<10>(r, a, same);
}
void polyt0_pack(std::uint8_t* r, const Poly& a) {
  pack_poly<13>(r, a, minus_from(1 << (kD - 1)));
}
void polyt0_unpack(Poly& r, const std::uint8_t* a) {
  unpack_poly<13>(r, a, minus_from(1 << (kD - 1)));
}
void polyeta_pack(std::uint8_t* r, const Poly& a, int eta) {
  if (eta == 2)
    pack_poly<3>(r, a, minus_from(2));
  else
    pack_poly<4>(r, a, minus_from(4));
}
void polyeta_unpack(Poly& r, const std::uint8_t* a, int eta) {
  if (eta == 2)
    unpack_poly<3>(r, a, minus_from(2));
  else
    unpack_poly<4>(r, a, minus_from(4));
}
void polyz_pack(std::uint8_t* r, const Poly& a) {
  pack_poly<20>(r, a, minus_from(kGamma1));
}
void polyz_unpack(Poly& r, const std::uint8_t* a) {
  unpack_poly<20>(r, a, minus_from(kGamma1));
}
void polyw1_pack(std::uint8_t* r, const Poly& a) {
  pack_poly<4>(r, a, same);
}

}  // namespace quvar::pq::dil::avx2
