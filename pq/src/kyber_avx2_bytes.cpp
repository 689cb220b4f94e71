// Kyber's samplers and encodings on 16 coefficients per __m256i: noise, rejection sampling,
// packing, compression and messages. Results are bit-identical to the portable code's.
#include <immintrin.h>

#include <cstring>

#include "kyber_avx2.hpp"
#include "kyber_avx2_lanes.hpp"
#include "wipe.hpp"

namespace quvar::pq::kyber::avx2 {

// Each byte of d = (t & 0x55..) + ((t >> 1) & 0x55..) holds two samples: a - b from its low
// nibble (coefficient 2k) and its high nibble (coefficient 2k + 1).
void cbd2(Poly& p, const std::uint8_t* buf) {
  const __m256i m55 = _mm256_set1_epi8(0x55);
  const __m256i m03 = _mm256_set1_epi8(0x03);
  for (int blk = 0; blk < 4; ++blk) {
    const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(buf + 32 * blk));
    const __m256i d =
        _mm256_add_epi8(_mm256_and_si256(t, m55), _mm256_and_si256(_mm256_srli_epi16(t, 1), m55));
    const __m256i a_lo = _mm256_and_si256(d, m03);
    const __m256i b_lo = _mm256_and_si256(_mm256_srli_epi16(d, 2), m03);
    const __m256i a_hi = _mm256_and_si256(_mm256_srli_epi16(d, 4), m03);
    const __m256i b_hi = _mm256_and_si256(_mm256_srli_epi16(d, 6), m03);
    const __m256i v_lo = _mm256_sub_epi8(a_lo, b_lo);
    const __m256i v_hi = _mm256_sub_epi8(a_hi, b_hi);
    const __m256i e0 = _mm256_unpacklo_epi8(v_lo, v_hi);  // 0..15 | 32..47
    const __m256i e1 = _mm256_unpackhi_epi8(v_lo, v_hi);  // 16..31 | 48..63
    std::int16_t* out = p.c + 64 * blk;
    store(out, _mm256_cvtepi8_epi16(_mm256_castsi256_si128(e0)));
    store(out + 16, _mm256_cvtepi8_epi16(_mm256_castsi256_si128(e1)));
    store(out + 32, _mm256_cvtepi8_epi16(_mm256_extracti128_si256(e0, 1)));
    store(out + 48, _mm256_cvtepi8_epi16(_mm256_extracti128_si256(e1, 1)));
  }
}

namespace {

// Byte shuffles that move the kept 16-bit lanes of an 8-lane mask to the front.
struct CompactTable {
  alignas(16) std::uint8_t idx[256][16];
};
constexpr CompactTable make_compact_table() {
  CompactTable t{};
  for (int m = 0; m < 256; ++m) {
    int n = 0;
    for (int i = 0; i < 8; ++i) {
      if ((m >> i) & 1) {
        t.idx[m][2 * n] = static_cast<std::uint8_t>(2 * i);
        t.idx[m][2 * n + 1] = static_cast<std::uint8_t>(2 * i + 1);
        ++n;
      }
    }
    for (; n < 8; ++n) t.idx[m][2 * n] = t.idx[m][2 * n + 1] = 0x80;
  }
  return t;
}
constexpr CompactTable kCompact = make_compact_table();

}  // namespace

// The matrix is public, so its candidates may steer branches and table look-ups.
int rej_uniform(std::int16_t* r, int len, const std::uint8_t* buf, std::size_t buflen) {
  int ctr = 0;
  std::size_t pos = 0;
  const __m256i gather = _mm256_setr_epi8(0, 1, 1, 2, 3, 4, 4, 5, 6, 7, 7, 8, 9, 10, 10, 11, 4, 5,
                                          5, 6, 7, 8, 8, 9, 10, 11, 11, 12, 13, 14, 14, 15);
  const __m256i mask12 = _mm256_set1_epi16(0x0FFF);
  const __m256i q = vq();
  while (ctr + 16 <= len && pos + 32 <= buflen) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(buf + pos));
    v = _mm256_permute4x64_epi64(v, 0x94);  // bytes 0..15 | 8..23
    v = _mm256_shuffle_epi8(v, gather);
    v = _mm256_blend_epi16(_mm256_and_si256(v, mask12), _mm256_srli_epi16(v, 4), 0xAA);
    const auto good = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpgt_epi16(q, v)));
    const std::uint32_t m0 = _pext_u32(good & 0xFFFF, 0x5555);
    const std::uint32_t m1 = _pext_u32(good >> 16, 0x5555);
    const __m128i lo =
        _mm_shuffle_epi8(_mm256_castsi256_si128(v),
                         _mm_load_si128(reinterpret_cast<const __m128i*>(kCompact.idx[m0])));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(r + ctr), lo);
    ctr += _mm_popcnt_u32(m0);
    const __m128i hi =
        _mm_shuffle_epi8(_mm256_extracti128_si256(v, 1),
                         _mm_load_si128(reinterpret_cast<const __m128i*>(kCompact.idx[m1])));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(r + ctr), hi);
    ctr += _mm_popcnt_u32(m1);
    pos += 24;
  }
  while (ctr < len && pos + 3 <= buflen) {
    const auto v0 = static_cast<std::uint16_t>((buf[pos] | (buf[pos + 1] << 8)) & 0xFFF);
    const auto v1 = static_cast<std::uint16_t>((buf[pos + 1] >> 4) | (buf[pos + 2] << 4));
    pos += 3;
    if (v0 < kQ) r[ctr++] = static_cast<std::int16_t>(v0);
    if (ctr < len && v1 < kQ) r[ctr++] = static_cast<std::int16_t>(v1);
  }
  return ctr;
}

namespace {

// Little-endian bit streams of 256 d-bit values (d <= 12). Packing joins pairs of 16-bit lanes
// in 32 bits and pairs of those in 64 bits, then sends the 4 d-bit groups through a 64-bit
// accumulator, whole words at a time (32 d bytes is a whole number of words).
inline void store64(std::uint8_t* p, std::uint64_t v) {
  std::memcpy(p, &v, 8);
}
void pack_poly(std::uint8_t* out, const __m256i* v, int d) {
  const __m256i join16 = _mm256_set1_epi32(static_cast<int>((1u << (d + 16)) | 1u));
  const __m256i low32 = _mm256_set1_epi64x(0xFFFFFFFF);
  const __m128i shift = _mm_cvtsi32_si128(2 * d);
  const int width = 4 * d;
  std::uint64_t acc = 0;
  int bits = 0;
  alignas(32) std::uint64_t groups[4];
  for (int i = 0; i < 16; ++i) {
    const __m256i w = _mm256_madd_epi16(v[i], join16);
    const __m256i q = _mm256_or_si256(_mm256_and_si256(w, low32),
                                      _mm256_sll_epi64(_mm256_srli_epi64(w, 32), shift));
    _mm256_store_si256(reinterpret_cast<__m256i*>(groups), q);
    for (const std::uint64_t g : groups) {
      acc |= g << bits;
      bits += width;
      if (bits >= 64) {
        store64(out, acc);
        out += 8;
        bits -= 64;
        acc = g >> (width - bits);
      }
    }
  }
  wipe(groups, sizeof groups);
}

// Eight d-bit values from the d bytes at p (16 readable): each 32-bit lane gathers the bytes
// its value starts in, then shifts by its bit offset.
template <int D>
struct Gather8 {
  alignas(32) std::int8_t idx[32];
  alignas(32) std::int32_t shift[8];
};
template <int D>
constexpr Gather8<D> make_gather8() {
  Gather8<D> g{};
  for (int k = 0; k < 8; ++k) {
    for (int b = 0; b < 4; ++b) {
      const auto i = static_cast<std::int8_t>(k * D / 8 + b);
      g.idx[4 * k + b] = i;  // both halves index the same broadcast 16 bytes
    }
    g.shift[k] = k * D % 8;
  }
  return g;
}
template <int D>
constexpr Gather8<D> kGather8 = make_gather8<D>();

template <int D>
inline __m256i gather8(const std::uint8_t* p) {
  const __m256i bytes =
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  const __m256i words = _mm256_shuffle_epi8(
      bytes, _mm256_load_si256(reinterpret_cast<const __m256i*>(kGather8<D>.idx)));
  const __m256i shifted = _mm256_srlv_epi32(
      words, _mm256_load_si256(reinterpret_cast<const __m256i*>(kGather8<D>.shift)));
  return _mm256_and_si256(shifted, _mm256_set1_epi32((1 << D) - 1));
}

template <int D>
void unpack_poly(__m256i* v, const std::uint8_t* in) {
  alignas(32) std::uint8_t buf[32 * D + 16];
  std::memcpy(buf, in, 32 * D);
  std::memset(buf + 32 * D, 0, 16);
  for (int i = 0; i < 16; ++i) {
    const __m256i lo = gather8<D>(buf + 2 * D * i);
    const __m256i hi = gather8<D>(buf + 2 * D * i + D);
    v[i] = _mm256_permute4x64_epi64(_mm256_packus_epi32(lo, hi), 0xD8);
  }
  wipe(buf, sizeof buf);
}

void unpack_poly(__m256i* v, const std::uint8_t* in, int d) {
  switch (d) {
    case 4:
      return unpack_poly<4>(v, in);
    case 5:
      return unpack_poly<5>(v, in);
    case 10:
      return unpack_poly<10>(v, in);
    case 11:
      return unpack_poly<11>(v, in);
    default:
      return unpack_poly<12>(v, in);
  }
}

// floor(n / q) as (n * 2580335) >> 33 on eight 32-bit lanes, as the portable code does.
inline __m256i div_q32(__m256i n) {
  const __m256i m = _mm256_set1_epi32(2580335);
  const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(n, m), 33);
  const __m256i odd = _mm256_srli_epi64(_mm256_mul_epu32(_mm256_srli_epi64(n, 32), m), 33);
  return _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xAA);
}

}  // namespace

void poly_tobytes(std::uint8_t* out, const Poly& p) {
  __m256i v[16];
  for (int i = 0; i < 16; ++i) v[i] = to_unsigned(load(p.c + 16 * i));
  pack_poly(out, v, 12);
  wipe(v, sizeof v);
}

// Decoded values may reach 4095 in a malformed key; they are reduced as in the portable code.
void poly_frombytes(Poly& p, const std::uint8_t* in) {
  __m256i v[16];
  unpack_poly(v, in, 12);
  for (int i = 0; i < 16; ++i) store(p.c + 16 * i, barrett(v[i]));
  wipe(v, sizeof v);
}

void poly_compress(std::uint8_t* out, const Poly& p, int d) {
  __m256i v[16];
  const __m256i half = _mm256_set1_epi32(kQ / 2);
  const __m256i mask = _mm256_set1_epi32((1 << d) - 1);
  const __m128i shift = _mm_cvtsi32_si128(d);
  for (int i = 0; i < 16; ++i) {
    const __m256i x = to_unsigned(barrett(load(p.c + 16 * i)));
    __m256i w0 = _mm256_cvtepu16_epi32(_mm256_castsi256_si128(x));
    __m256i w1 = _mm256_cvtepu16_epi32(_mm256_extracti128_si256(x, 1));
    w0 = _mm256_and_si256(div_q32(_mm256_add_epi32(_mm256_sll_epi32(w0, shift), half)), mask);
    w1 = _mm256_and_si256(div_q32(_mm256_add_epi32(_mm256_sll_epi32(w1, shift), half)), mask);
    // packus interleaves 128-bit halves; the permutation restores the order.
    v[i] = _mm256_permute4x64_epi64(_mm256_packus_epi32(w0, w1), 0xD8);
  }
  pack_poly(out, v, d);
  wipe(v, sizeof v);
}

// (y q + 2^(d-1)) >> d is the rounded high product of y 2^(15-d) and q.
void poly_decompress(Poly& p, const std::uint8_t* in, int d) {
  __m256i v[16];
  unpack_poly(v, in, d);
  const __m128i shift = _mm_cvtsi32_si128(15 - d);
  for (int i = 0; i < 16; ++i)
    store(p.c + 16 * i, _mm256_mulhrs_epi16(_mm256_sll_epi16(v[i], shift), vq()));
}

void poly_frommsg(Poly& p, const std::uint8_t* msg) {
  const __m256i bits = _mm256_setr_epi16(1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096,
                                         8192, 16384, static_cast<std::int16_t>(-32768));
  const __m256i half = _mm256_set1_epi16((kQ + 1) / 2);
  for (int i = 0; i < 16; ++i) {
    const auto w = static_cast<std::int16_t>(msg[2 * i] | (msg[2 * i + 1] << 8));
    const __m256i set = _mm256_cmpeq_epi16(_mm256_and_si256(_mm256_set1_epi16(w), bits), bits);
    store(p.c + 16 * i, _mm256_and_si256(set, half));
  }
}

// compress(x, 1) is 1 exactly for 833 <= x <= 2496.
void poly_tomsg(std::uint8_t* msg, const Poly& p) {
  const __m256i lo = _mm256_set1_epi16(832), hi = _mm256_set1_epi16(2497);
  for (int i = 0; i < 8; ++i) {
    const __m256i x0 = to_unsigned(barrett(load(p.c + 32 * i)));
    const __m256i x1 = to_unsigned(barrett(load(p.c + 32 * i + 16)));
    const __m256i b0 = _mm256_and_si256(_mm256_cmpgt_epi16(x0, lo), _mm256_cmpgt_epi16(hi, x0));
    const __m256i b1 = _mm256_and_si256(_mm256_cmpgt_epi16(x1, lo), _mm256_cmpgt_epi16(hi, x1));
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packs_epi16(b0, b1), 0xD8);
    const auto m = static_cast<std::uint32_t>(_mm256_movemask_epi8(bytes));
    for (int j = 0; j < 4; ++j) msg[4 * i + j] = static_cast<std::uint8_t>(m >> (8 * j));
  }
}

}  // namespace quvar::pq::kyber::avx2
