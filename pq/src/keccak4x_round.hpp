/*
 * Runs the 24 Keccak-f[1600] rounds on four states at once. The 100 words of s are interleaved so
 * that word 4 * i + j is lane i of state j; for example, lane 6 of state 2 is s[26], and the
 * 32-byte vector at v + i holds lane i of all four states. The function loads the 25 vectors, runs
 * theta, rho, pi, chi and iota in registers for each round, and stores them back. The Ops type
 * decides only which instructions carry out each primitive; the data flow is the same for every
 * Ops.
 */
#pragma once
// The rounds of the four-way Keccak-f[1600], written once over the primitives of an
// instruction set: Ops supplies rotl<N>, x (XOR), parity (XOR of five) and chi (b ^ (~c & d))
// on __m256i. Include only from units built for AVX2 or above; the unnamed namespace gives each
// unit its own copy, so no form built for AVX-512 can stand in for the AVX2 one at link time.
#include <immintrin.h>

#include <cstdint>

#include "keccak_rounds.hpp"

namespace quvar::pq {
namespace {

// Ops must provide static rotl<N> for every rho offset used below, plus x, parity and chi, all on
// __m256i.
template <class Ops>
inline void keccak_f1600_x4_rounds(std::uint64_t s[100]) {
  // The aligned load and store intrinsics require s to be 32-byte aligned; a misaligned state
  // faults instead of running more slowly.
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
  // The round index selects kRoundConstants[round], so it must cover 0..23 exactly once, in order.
  for (int round = 0; round < 24; ++round) {
    // Column parity of column x XORs the lanes x, x+5, x+10, x+15 and x+20, because lane index is
    // x + 5y.
    const __m256i c0 = Ops::parity(a0, a5, a10, a15, a20);
    const __m256i c1 = Ops::parity(a1, a6, a11, a16, a21);
    const __m256i c2 = Ops::parity(a2, a7, a12, a17, a22);
    const __m256i c3 = Ops::parity(a3, a8, a13, a18, a23);
    const __m256i c4 = Ops::parity(a4, a9, a14, a19, a24);
    // Each d_x is c_{x-1} XOR rotl1(c_{x+1}) with indices taken mod 5, so d0 takes c4 and c1 and
    // d4 takes c3 and c0.
    const __m256i d0 = Ops::x(c4, Ops::template rotl<1>(c1));
    const __m256i d1 = Ops::x(c0, Ops::template rotl<1>(c2));
    const __m256i d2 = Ops::x(c1, Ops::template rotl<1>(c3));
    const __m256i d3 = Ops::x(c2, Ops::template rotl<1>(c4));
    const __m256i d4 = Ops::x(c3, Ops::template rotl<1>(c0));
    // Row by row: the five lanes of a row of the output need only five rotated inputs.
    const __m256i b0 = Ops::x(a0, d0);
    // Output row y takes source lane (x + 3y) % 5 + 5x for each x. Each source lane is XORed with
    // its column's d and rotated by kRho of that source lane; for row 0 that gives lanes 0, 6, 12,
    // 18 and 24 with offsets 0, 44, 43, 21 and 14.
    const __m256i b1 = Ops::template rotl<44>(Ops::x(a6, d1));
    const __m256i b2 = Ops::template rotl<43>(Ops::x(a12, d2));
    const __m256i b3 = Ops::template rotl<21>(Ops::x(a18, d3));
    const __m256i b4 = Ops::template rotl<14>(Ops::x(a24, d4));
    // Iota touches only lane 0. The constant is broadcast to all four 64-bit slots because the
    // four states share the round constants.
    const __m256i e0 = Ops::x(Ops::chi(b0, b1, b2),
                              _mm256_set1_epi64x(static_cast<long long>(kRoundConstants[round])));
    const __m256i e1 = Ops::chi(b1, b2, b3);
    const __m256i e2 = Ops::chi(b2, b3, b4);
    // Chi wraps within the row: lane 3 uses b4 and b0, and lane 4 uses b0 and b1.
    const __m256i e3 = Ops::chi(b3, b4, b0);
    const __m256i e4 = Ops::chi(b4, b0, b1);
    // Row 1 sources are lanes 3, 9, 10, 16 and 22, with d3, d4, d0, d1 and d2 matching their
    // columns.
    const __m256i b5 = Ops::template rotl<28>(Ops::x(a3, d3));
    const __m256i b6 = Ops::template rotl<20>(Ops::x(a9, d4));
    const __m256i b7 = Ops::template rotl<3>(Ops::x(a10, d0));
    const __m256i b8 = Ops::template rotl<45>(Ops::x(a16, d1));
    const __m256i b9 = Ops::template rotl<61>(Ops::x(a22, d2));
    const __m256i e5 = Ops::chi(b5, b6, b7);
    const __m256i e6 = Ops::chi(b6, b7, b8);
    const __m256i e7 = Ops::chi(b7, b8, b9);
    const __m256i e8 = Ops::chi(b8, b9, b5);
    const __m256i e9 = Ops::chi(b9, b5, b6);
    // Row 2 sources are lanes 1, 7, 13, 19 and 20. The rotation by 8 takes the single byte-shuffle
    // path in the AVX2 Ops.
    const __m256i b10 = Ops::template rotl<1>(Ops::x(a1, d1));
    const __m256i b11 = Ops::template rotl<6>(Ops::x(a7, d2));
    const __m256i b12 = Ops::template rotl<25>(Ops::x(a13, d3));
    const __m256i b13 = Ops::template rotl<8>(Ops::x(a19, d4));
    const __m256i b14 = Ops::template rotl<18>(Ops::x(a20, d0));
    const __m256i e10 = Ops::chi(b10, b11, b12);
    const __m256i e11 = Ops::chi(b11, b12, b13);
    const __m256i e12 = Ops::chi(b12, b13, b14);
    const __m256i e13 = Ops::chi(b13, b14, b10);
    const __m256i e14 = Ops::chi(b14, b10, b11);
    // Row 3 sources are lanes 4, 5, 11, 17 and 23. The rotation by 56 is the other byte-shuffle
    // case in the AVX2 Ops.
    const __m256i b15 = Ops::template rotl<27>(Ops::x(a4, d4));
    const __m256i b16 = Ops::template rotl<36>(Ops::x(a5, d0));
    const __m256i b17 = Ops::template rotl<10>(Ops::x(a11, d1));
    const __m256i b18 = Ops::template rotl<15>(Ops::x(a17, d2));
    const __m256i b19 = Ops::template rotl<56>(Ops::x(a23, d3));
    const __m256i e15 = Ops::chi(b15, b16, b17);
    const __m256i e16 = Ops::chi(b16, b17, b18);
    const __m256i e17 = Ops::chi(b17, b18, b19);
    const __m256i e18 = Ops::chi(b18, b19, b15);
    const __m256i e19 = Ops::chi(b19, b15, b16);
    // Row 4 sources are lanes 2, 8, 14, 15 and 21.
    const __m256i b20 = Ops::template rotl<62>(Ops::x(a2, d2));
    const __m256i b21 = Ops::template rotl<55>(Ops::x(a8, d3));
    const __m256i b22 = Ops::template rotl<39>(Ops::x(a14, d4));
    const __m256i b23 = Ops::template rotl<41>(Ops::x(a15, d0));
    const __m256i b24 = Ops::template rotl<2>(Ops::x(a21, d1));
    const __m256i e20 = Ops::chi(b20, b21, b22);
    const __m256i e21 = Ops::chi(b21, b22, b23);
    const __m256i e22 = Ops::chi(b22, b23, b24);
    const __m256i e23 = Ops::chi(b23, b24, b20);
    const __m256i e24 = Ops::chi(b24, b20, b21);
    // The state is replaced only after all 25 outputs exist, because later rows still read old
    // lanes. For example, b5 reads a3, which e3 would otherwise already have overwritten.
    a0 = e0, a1 = e1, a2 = e2, a3 = e3, a4 = e4, a5 = e5, a6 = e6, a7 = e7, a8 = e8, a9 = e9;
    a10 = e10, a11 = e11, a12 = e12, a13 = e13, a14 = e14, a15 = e15, a16 = e16, a17 = e17;
    a18 = e18, a19 = e19, a20 = e20, a21 = e21, a22 = e22, a23 = e23, a24 = e24;
  }
  // The results are written back to the same interleaved layout they were loaded from, so squeeze
  // code can read the lanes straight from s.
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

}  // namespace
}  // namespace quvar::pq
