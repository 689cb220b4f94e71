// Four-way Keccak-f[1600]: lane i of the four states in one __m256i. AVX2 has no 64-bit
// rotation, so rotations are two shifts and an OR, except by 8 and 56 (one byte shuffle).
#include <immintrin.h>

#include <cstring>

#include "cpu_dispatch.hpp"
#include "keccak4x.hpp"
#include "keccak_rounds.hpp"

namespace quvar::pq {
namespace {

template <int N>
inline __m256i rotl4(__m256i x) {
  if constexpr (N == 8) {
    return _mm256_shuffle_epi8(
        x, _mm256_setr_epi8(7, 0, 1, 2, 3, 4, 5, 6, 15, 8, 9, 10, 11, 12, 13, 14, 7, 0, 1, 2, 3, 4,
                            5, 6, 15, 8, 9, 10, 11, 12, 13, 14));
  } else if constexpr (N == 56) {
    return _mm256_shuffle_epi8(
        x, _mm256_setr_epi8(1, 2, 3, 4, 5, 6, 7, 0, 9, 10, 11, 12, 13, 14, 15, 8, 1, 2, 3, 4, 5, 6,
                            7, 0, 9, 10, 11, 12, 13, 14, 15, 8));
  } else if constexpr (N == 1) {
    // x + x instead of a shift: additions run on more ports than shifts.
    return _mm256_or_si256(_mm256_add_epi64(x, x), _mm256_srli_epi64(x, 63));
  } else {
    return _mm256_or_si256(_mm256_slli_epi64(x, N), _mm256_srli_epi64(x, 64 - N));
  }
}

inline __m256i x(__m256i a, __m256i b) {
  return _mm256_xor_si256(a, b);
}
// b ^ (~c & d)
inline __m256i chi(__m256i b, __m256i c, __m256i d) {
  return _mm256_xor_si256(b, _mm256_andnot_si256(c, d));
}

}  // namespace

void keccak_f1600_x4_avx2(std::uint64_t s[100]) {
  auto* v = reinterpret_cast<__m256i*>(s);
  __m256i a0 = _mm256_load_si256(v + 0), a1 = _mm256_load_si256(v + 1),
          a2 = _mm256_load_si256(v + 2), a3 = _mm256_load_si256(v + 3),
          a4 = _mm256_load_si256(v + 4), a5 = _mm256_load_si256(v + 5),
          a6 = _mm256_load_si256(v + 6), a7 = _mm256_load_si256(v + 7),
          a8 = _mm256_load_si256(v + 8), a9 = _mm256_load_si256(v + 9),
          a10 = _mm256_load_si256(v + 10), a11 = _mm256_load_si256(v + 11),
          a12 = _mm256_load_si256(v + 12), a13 = _mm256_load_si256(v + 13),
          a14 = _mm256_load_si256(v + 14), a15 = _mm256_load_si256(v + 15),
          a16 = _mm256_load_si256(v + 16), a17 = _mm256_load_si256(v + 17),
          a18 = _mm256_load_si256(v + 18), a19 = _mm256_load_si256(v + 19),
          a20 = _mm256_load_si256(v + 20), a21 = _mm256_load_si256(v + 21),
          a22 = _mm256_load_si256(v + 22), a23 = _mm256_load_si256(v + 23),
          a24 = _mm256_load_si256(v + 24);
  for (int round = 0; round < 24; ++round) {
    const __m256i c0 = x(x(x(a0, a5), x(a10, a15)), a20);
    const __m256i c1 = x(x(x(a1, a6), x(a11, a16)), a21);
    const __m256i c2 = x(x(x(a2, a7), x(a12, a17)), a22);
    const __m256i c3 = x(x(x(a3, a8), x(a13, a18)), a23);
    const __m256i c4 = x(x(x(a4, a9), x(a14, a19)), a24);
    const __m256i d0 = x(c4, rotl4<1>(c1));
    const __m256i d1 = x(c0, rotl4<1>(c2));
    const __m256i d2 = x(c1, rotl4<1>(c3));
    const __m256i d3 = x(c2, rotl4<1>(c4));
    const __m256i d4 = x(c3, rotl4<1>(c0));
    // Row by row: the five lanes of a row of the output need only five rotated inputs.
    const __m256i b0 = x(a0, d0);
    const __m256i b1 = rotl4<44>(x(a6, d1));
    const __m256i b2 = rotl4<43>(x(a12, d2));
    const __m256i b3 = rotl4<21>(x(a18, d3));
    const __m256i b4 = rotl4<14>(x(a24, d4));
    const __m256i e0 =
        x(chi(b0, b1, b2), _mm256_set1_epi64x(static_cast<long long>(kRoundConstants[round])));
    const __m256i e1 = chi(b1, b2, b3);
    const __m256i e2 = chi(b2, b3, b4);
    const __m256i e3 = chi(b3, b4, b0);
    const __m256i e4 = chi(b4, b0, b1);
    const __m256i b5 = rotl4<28>(x(a3, d3));
    const __m256i b6 = rotl4<20>(x(a9, d4));
    const __m256i b7 = rotl4<3>(x(a10, d0));
    const __m256i b8 = rotl4<45>(x(a16, d1));
    const __m256i b9 = rotl4<61>(x(a22, d2));
    const __m256i e5 = chi(b5, b6, b7);
    const __m256i e6 = chi(b6, b7, b8);
    const __m256i e7 = chi(b7, b8, b9);
    const __m256i e8 = chi(b8, b9, b5);
    const __m256i e9 = chi(b9, b5, b6);
    const __m256i b10 = rotl4<1>(x(a1, d1));
    const __m256i b11 = rotl4<6>(x(a7, d2));
    const __m256i b12 = rotl4<25>(x(a13, d3));
    const __m256i b13 = rotl4<8>(x(a19, d4));
    const __m256i b14 = rotl4<18>(x(a20, d0));
    const __m256i e10 = chi(b10, b11, b12);
    const __m256i e11 = chi(b11, b12, b13);
    const __m256i e12 = chi(b12, b13, b14);
    const __m256i e13 = chi(b13, b14, b10);
    const __m256i e14 = chi(b14, b10, b11);
    const __m256i b15 = rotl4<27>(x(a4, d4));
    const __m256i b16 = rotl4<36>(x(a5, d0));
    const __m256i b17 = rotl4<10>(x(a11, d1));
    const __m256i b18 = rotl4<15>(x(a17, d2));
    const __m256i b19 = rotl4<56>(x(a23, d3));
    const __m256i e15 = chi(b15, b16, b17);
    const __m256i e16 = chi(b16, b17, b18);
    const __m256i e17 = chi(b17, b18, b19);
    const __m256i e18 = chi(b18, b19, b15);
    const __m256i e19 = chi(b19, b15, b16);
    const __m256i b20 = rotl4<62>(x(a2, d2));
    const __m256i b21 = rotl4<55>(x(a8, d3));
    const __m256i b22 = rotl4<39>(x(a14, d4));
    const __m256i b23 = rotl4<41>(x(a15, d0));
    const __m256i b24 = rotl4<2>(x(a21, d1));
    const __m256i e20 = chi(b20, b21, b22);
    const __m256i e21 = chi(b21, b22, b23);
    const __m256i e22 = chi(b22, b23, b24);
    const __m256i e23 = chi(b23, b24, b20);
    const __m256i e24 = chi(b24, b20, b21);
    a0 = e0, a1 = e1, a2 = e2, a3 = e3, a4 = e4, a5 = e5, a6 = e6, a7 = e7, a8 = e8, a9 = e9;
    a10 = e10, a11 = e11, a12 = e12, a13 = e13, a14 = e14, a15 = e15, a16 = e16, a17 = e17;
    a18 = e18, a19 = e19, a20 = e20, a21 = e21, a22 = e22, a23 = e23, a24 = e24;
  }
  _mm256_store_si256(v + 0, a0);
  _mm256_store_si256(v + 1, a1);
  _mm256_store_si256(v + 2, a2);
  _mm256_store_si256(v + 3, a3);
  _mm256_store_si256(v + 4, a4);
  _mm256_store_si256(v + 5, a5);
  _mm256_store_si256(v + 6, a6);
  _mm256_store_si256(v + 7, a7);
  _mm256_store_si256(v + 8, a8);
  _mm256_store_si256(v + 9, a9);
  _mm256_store_si256(v + 10, a10);
  _mm256_store_si256(v + 11, a11);
  _mm256_store_si256(v + 12, a12);
  _mm256_store_si256(v + 13, a13);
  _mm256_store_si256(v + 14, a14);
  _mm256_store_si256(v + 15, a15);
  _mm256_store_si256(v + 16, a16);
  _mm256_store_si256(v + 17, a17);
  _mm256_store_si256(v + 18, a18);
  _mm256_store_si256(v + 19, a19);
  _mm256_store_si256(v + 20, a20);
  _mm256_store_si256(v + 21, a21);
  _mm256_store_si256(v + 22, a22);
  _mm256_store_si256(v + 23, a23);
  _mm256_store_si256(v + 24, a24);
}

void keccak_f1600_x4(std::uint64_t s[100]) {
  if (use_avx512vl()) return keccak_f1600_x4_avx512vl(s);
  keccak_f1600_x4_avx2(s);
}

void keccak_f1600_bmi(std::uint64_t s[25]) {
  keccak_f1600_paired(s);
}

// The byte layout below relies on x86 being little-endian: byte b of lane i of sponge j is
// byte 8 * (4 * i + j) + b % 8 of the state.
void keccak_x4_absorb_once(KeccakX4& k, std::size_t rate, std::uint8_t domain,
                           const std::uint8_t* const in[4], std::size_t n) {
  std::memset(k.s, 0, sizeof k.s);
  for (int j = 0; j < 4; ++j) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) std::memcpy(&k.s[4 * (i / 8) + j], in[j] + i, 8);
    std::uint64_t tail = 0;
    std::memcpy(&tail, in[j] + i, n - i);
    tail ^= std::uint64_t{domain} << (8 * (n - i));
    k.s[4 * (i / 8) + j] = tail;
    k.s[4 * ((rate - 1) / 8) + j] ^= std::uint64_t{0x80} << (8 * ((rate - 1) % 8));
  }
}

void keccak_x4_absorb_seed(KeccakX4& k, std::size_t rate, std::uint8_t domain,
                           const std::uint8_t* seed, std::size_t seedlen,
                           const std::uint64_t suffix[4], std::size_t suffixlen) {
  auto* v = reinterpret_cast<__m256i*>(k.s);
  const __m256i zero = _mm256_setzero_si256();
  for (int i = 0; i < 25; ++i) _mm256_store_si256(v + i, zero);
  const std::size_t words = seedlen / 8;
  for (std::size_t i = 0; i < words; ++i) {
    std::uint64_t w;
    std::memcpy(&w, seed + 8 * i, 8);
    _mm256_store_si256(v + i, _mm256_set1_epi64x(static_cast<long long>(w)));
  }
  const std::uint64_t pad = std::uint64_t{domain} << (8 * suffixlen);
  for (int j = 0; j < 4; ++j) k.s[4 * words + j] = suffix[j] | pad;
  for (int j = 0; j < 4; ++j)
    k.s[4 * ((rate - 1) / 8) + j] ^= std::uint64_t{0x80} << (8 * ((rate - 1) % 8));
}

void keccak_x4_squeeze_blocks(KeccakX4& k, std::size_t rate, std::uint8_t* const out[4],
                              std::size_t nblocks) {
  const std::size_t lanes = rate / 8;
  const auto* v = reinterpret_cast<const __m256i*>(k.s);
  for (std::size_t b = 0; b < nblocks; ++b) {
    keccak_f1600_x4(k.s);
    // Four lanes of the four sponges at a time, transposed: 32 output bytes per sponge.
    std::size_t i = 0;
    for (; i + 4 <= lanes; i += 4) {
      const __m256i t0 = _mm256_unpacklo_epi64(v[i], v[i + 1]);
      const __m256i t1 = _mm256_unpackhi_epi64(v[i], v[i + 1]);
      const __m256i t2 = _mm256_unpacklo_epi64(v[i + 2], v[i + 3]);
      const __m256i t3 = _mm256_unpackhi_epi64(v[i + 2], v[i + 3]);
      const std::size_t at = b * rate + 8 * i;
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out[0] + at),
                          _mm256_permute2x128_si256(t0, t2, 0x20));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out[1] + at),
                          _mm256_permute2x128_si256(t1, t3, 0x20));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out[2] + at),
                          _mm256_permute2x128_si256(t0, t2, 0x31));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out[3] + at),
                          _mm256_permute2x128_si256(t1, t3, 0x31));
    }
    for (; i < lanes; ++i)
      for (int j = 0; j < 4; ++j) std::memcpy(out[j] + b * rate + 8 * i, &k.s[4 * i + j], 8);
  }
}

}  // namespace quvar::pq
