// Four-way Keccak-f[1600] with the AVX-512VL forms of the same 256-bit operations: a native
// 64-bit rotation (VPROLQ) and three-input logic (VPTERNLOGQ) for chi and the column parities,
// which halves the instructions of the AVX2 form. Entered from keccak_f1600_x4 only when the
// processor has AVX-512F and AVX-512VL.
#include <immintrin.h>

#include "keccak4x.hpp"
#include "keccak_rounds.hpp"

namespace quvar::pq {
namespace {

template <int N>
inline __m256i rotl4(__m256i x) {
  return _mm256_rol_epi64(x, N);
}

inline __m256i x(__m256i a, __m256i b) {
  return _mm256_xor_si256(a, b);
}
// a ^ b ^ c
inline __m256i x3(__m256i a, __m256i b, __m256i c) {
  return _mm256_ternarylogic_epi64(a, b, c, 0x96);
}
// b ^ (~c & d)
inline __m256i chi(__m256i b, __m256i c, __m256i d) {
  return _mm256_ternarylogic_epi64(b, c, d, 0xD2);
}

}  // namespace

void keccak_f1600_x4_avx512vl(std::uint64_t s[100]) {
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
    const __m256i c0 = x3(x3(a0, a5, a10), a15, a20);
    const __m256i c1 = x3(x3(a1, a6, a11), a16, a21);
    const __m256i c2 = x3(x3(a2, a7, a12), a17, a22);
    const __m256i c3 = x3(x3(a3, a8, a13), a18, a23);
    const __m256i c4 = x3(x3(a4, a9, a14), a19, a24);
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

}  // namespace quvar::pq
