#pragma once
// The 24 rounds of Keccak-f[1600] on one state. Each including unit gets its own copy (internal
// linkage), so the copy in the AVX2 unit may use BMI instructions (ANDN for chi, RORX) while
// the portable one stays baseline x86-64.
#include <cstdint>

namespace quvar::pq {
namespace {

constexpr std::uint64_t kRoundConstants[24] = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808AULL, 0x8000000080008000ULL,
    0x000000000000808BULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
    0x000000000000008AULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000AULL,
    0x000000008000808BULL, 0x800000000000008BULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
    0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800AULL, 0x800000008000000AULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL};

// n in 1..63; written out (not std::rotl) so no shared template instance is involved.
inline std::uint64_t rotl(std::uint64_t x, int n) {
  return (x << n) | (x >> (64 - n));
}

inline void keccak_f1600_rounds(std::uint64_t state[25]) {
  std::uint64_t a0 = state[0];
  std::uint64_t a1 = state[1];
  std::uint64_t a2 = state[2];
  std::uint64_t a3 = state[3];
  std::uint64_t a4 = state[4];
  std::uint64_t a5 = state[5];
  std::uint64_t a6 = state[6];
  std::uint64_t a7 = state[7];
  std::uint64_t a8 = state[8];
  std::uint64_t a9 = state[9];
  std::uint64_t a10 = state[10];
  std::uint64_t a11 = state[11];
  std::uint64_t a12 = state[12];
  std::uint64_t a13 = state[13];
  std::uint64_t a14 = state[14];
  std::uint64_t a15 = state[15];
  std::uint64_t a16 = state[16];
  std::uint64_t a17 = state[17];
  std::uint64_t a18 = state[18];
  std::uint64_t a19 = state[19];
  std::uint64_t a20 = state[20];
  std::uint64_t a21 = state[21];
  std::uint64_t a22 = state[22];
  std::uint64_t a23 = state[23];
  std::uint64_t a24 = state[24];
  for (int round = 0; round < 24; ++round) {
    const std::uint64_t c0 = a0 ^ a5 ^ a10 ^ a15 ^ a20;
    const std::uint64_t c1 = a1 ^ a6 ^ a11 ^ a16 ^ a21;
    const std::uint64_t c2 = a2 ^ a7 ^ a12 ^ a17 ^ a22;
    const std::uint64_t c3 = a3 ^ a8 ^ a13 ^ a18 ^ a23;
    const std::uint64_t c4 = a4 ^ a9 ^ a14 ^ a19 ^ a24;
    const std::uint64_t d0 = c4 ^ rotl(c1, 1);
    const std::uint64_t d1 = c0 ^ rotl(c2, 1);
    const std::uint64_t d2 = c1 ^ rotl(c3, 1);
    const std::uint64_t d3 = c2 ^ rotl(c4, 1);
    const std::uint64_t d4 = c3 ^ rotl(c0, 1);
    const std::uint64_t b0 = (a0 ^ d0);
    const std::uint64_t b16 = rotl(a5 ^ d0, 36);
    const std::uint64_t b7 = rotl(a10 ^ d0, 3);
    const std::uint64_t b23 = rotl(a15 ^ d0, 41);
    const std::uint64_t b14 = rotl(a20 ^ d0, 18);
    const std::uint64_t b10 = rotl(a1 ^ d1, 1);
    const std::uint64_t b1 = rotl(a6 ^ d1, 44);
    const std::uint64_t b17 = rotl(a11 ^ d1, 10);
    const std::uint64_t b8 = rotl(a16 ^ d1, 45);
    const std::uint64_t b24 = rotl(a21 ^ d1, 2);
    const std::uint64_t b20 = rotl(a2 ^ d2, 62);
    const std::uint64_t b11 = rotl(a7 ^ d2, 6);
    const std::uint64_t b2 = rotl(a12 ^ d2, 43);
    const std::uint64_t b18 = rotl(a17 ^ d2, 15);
    const std::uint64_t b9 = rotl(a22 ^ d2, 61);
    const std::uint64_t b5 = rotl(a3 ^ d3, 28);
    const std::uint64_t b21 = rotl(a8 ^ d3, 55);
    const std::uint64_t b12 = rotl(a13 ^ d3, 25);
    const std::uint64_t b3 = rotl(a18 ^ d3, 21);
    const std::uint64_t b19 = rotl(a23 ^ d3, 56);
    const std::uint64_t b15 = rotl(a4 ^ d4, 27);
    const std::uint64_t b6 = rotl(a9 ^ d4, 20);
    const std::uint64_t b22 = rotl(a14 ^ d4, 39);
    const std::uint64_t b13 = rotl(a19 ^ d4, 8);
    const std::uint64_t b4 = rotl(a24 ^ d4, 14);
    a0 = b0 ^ (~b1 & b2);
    a1 = b1 ^ (~b2 & b3);
    a2 = b2 ^ (~b3 & b4);
    a3 = b3 ^ (~b4 & b0);
    a4 = b4 ^ (~b0 & b1);
    a5 = b5 ^ (~b6 & b7);
    a6 = b6 ^ (~b7 & b8);
    a7 = b7 ^ (~b8 & b9);
    a8 = b8 ^ (~b9 & b5);
    a9 = b9 ^ (~b5 & b6);
    a10 = b10 ^ (~b11 & b12);
    a11 = b11 ^ (~b12 & b13);
    a12 = b12 ^ (~b13 & b14);
    a13 = b13 ^ (~b14 & b10);
    a14 = b14 ^ (~b10 & b11);
    a15 = b15 ^ (~b16 & b17);
    a16 = b16 ^ (~b17 & b18);
    a17 = b17 ^ (~b18 & b19);
    a18 = b18 ^ (~b19 & b15);
    a19 = b19 ^ (~b15 & b16);
    a20 = b20 ^ (~b21 & b22);
    a21 = b21 ^ (~b22 & b23);
    a22 = b22 ^ (~b23 & b24);
    a23 = b23 ^ (~b24 & b20);
    a24 = b24 ^ (~b20 & b21);
    a0 ^= kRoundConstants[round];
  }
  state[0] = a0;
  state[1] = a1;
  state[2] = a2;
  state[3] = a3;
  state[4] = a4;
  state[5] = a5;
  state[6] = a6;
  state[7] = a7;
  state[8] = a8;
  state[9] = a9;
  state[10] = a10;
  state[11] = a11;
  state[12] = a12;
  state[13] = a13;
  state[14] = a14;
  state[15] = a15;
  state[16] = a16;
  state[17] = a17;
  state[18] = a18;
  state[19] = a19;
  state[20] = a20;
  state[21] = a21;
  state[22] = a22;
  state[23] = a23;
  state[24] = a24;
}

// Rho offsets by lane index x + 5y.
constexpr int kRho[25] = {0,  1,  62, 28, 27, 36, 44, 6,  55, 20, 3,  10, 43,
                          25, 39, 41, 45, 15, 21, 8,  18, 2,  61, 56, 14};

inline std::uint64_t rotl_any(std::uint64_t x, int n) {
  return n == 0 ? x : rotl(x, n);
}

// One round from in[] to out[]. c[] holds the column parities of in[] on entry and of out[] on
// exit: they are gathered as each output row is formed, not by a second pass over the state.
// Rows of the output are made one at a time from the five lanes rho and pi send there, so few
// values are live at once. Every loop unrolls to constant indices and the arrays to registers.
__attribute__((always_inline)) inline void keccak_round(const std::uint64_t* in, std::uint64_t* out,
                                                        std::uint64_t* c, std::uint64_t rc) {
  std::uint64_t d[5];
#pragma GCC unroll 5
  for (int x = 0; x < 5; ++x) d[x] = c[(x + 4) % 5] ^ rotl(c[(x + 1) % 5], 1);
#pragma GCC unroll 5
  for (int y = 0; y < 5; ++y) {
    std::uint64_t b[5];
#pragma GCC unroll 5
    for (int x = 0; x < 5; ++x) {
      const int i = (x + 3 * y) % 5 + 5 * x;
      b[x] = rotl_any(in[i] ^ d[(x + 3 * y) % 5], kRho[i]);
    }
#pragma GCC unroll 5
    for (int x = 0; x < 5; ++x) {
      std::uint64_t v = b[x] ^ (~b[(x + 1) % 5] & b[(x + 2) % 5]);
      if (x == 0 && y == 0) v ^= rc;
      out[x + 5 * y] = v;
      c[x] = y == 0 ? v : c[x] ^ v;
    }
  }
}

// The same permutation two rounds per step, the state passing between two register sets with
// no copies. Faster where ANDN makes chi one instruction per lane (the BMI copy); the portable
// build keeps the loop above, which its compiled form runs faster.
inline void keccak_f1600_paired(std::uint64_t state[25]) {
  std::uint64_t a[25], e[25], c[5];
#pragma GCC unroll 25
  for (int i = 0; i < 25; ++i) a[i] = state[i];
#pragma GCC unroll 5
  for (int x = 0; x < 5; ++x) c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
  for (int round = 0; round < 24; round += 2) {
    keccak_round(a, e, c, kRoundConstants[round]);
    keccak_round(e, a, c, kRoundConstants[round + 1]);
  }
#pragma GCC unroll 25
  for (int i = 0; i < 25; ++i) state[i] = a[i];
}

}  // namespace
}  // namespace quvar::pq
