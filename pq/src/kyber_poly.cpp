// Kyber's polynomial layer: reductions, the NTT, base multiplication, the encodings and the
// samplers, each on the vector path when the processor has AVX2.
#include "kyber_poly.hpp"

#include <algorithm>
#include <cstring>

#include "cpu_dispatch.hpp"
#include "keccak4x.hpp"
#include "kyber_avx2.hpp"
#include "kyber_zetas.hpp"
#include "quvar/pq/keccak.hpp"
#include "wipe.hpp"

namespace quvar::pq::kyber {
namespace {

using tables::kInvNttFactor;
using tables::kMont2;
using tables::kQinv;
using tables::kZetas;

// Sets t to the low 16 bits of a times kQinv. When kQinv times kQ is 1 mod 2^16, the low 16 bits
// of a - t*kQ cancel, so the shift is exact and the result is a * 2^-16 mod q. Being constexpr, it
// also works in constant expressions.
constexpr std::int16_t montgomery_reduce_c(std::int32_t a) {
  const auto t = static_cast<std::int16_t>(static_cast<std::int16_t>(a) * kQinv);
  return static_cast<std::int16_t>((a - static_cast<std::int32_t>(t) * kQ) >> 16);
}

// Forms the full 32-bit product before reducing, so the result carries an extra 2^-16 factor.
inline std::int16_t fqmul(std::int16_t a, std::int16_t b) {
  return montgomery_reduce_c(static_cast<std::int32_t>(a) * b);
}

// Exact floor(n / q) for n < 2^11 * q + q / 2 (checked exhaustively by the tests).
inline std::uint32_t div_q(std::uint32_t n) {
  // 2580335 is a little above 2^33 / 3329, so the 64-bit product and shift act as a division by q.
  // For example, n = 4994 gives 1.
  return static_cast<std::uint32_t>((std::uint64_t{n} * 2580335u) >> 33);
}

// a >> 15 is all ones only for negative a, so q is added just to negatives without a branch. For
// example, -5 becomes 3324 while 7 stays 7; inputs must lie in (-q, q) for the result to land in
// [0, q).
inline std::int16_t to_unsigned(std::int16_t a) {
  return static_cast<std::int16_t>(a + ((a >> 15) & kQ));
}

}  // namespace

// Each coefficient becomes the centered representative that barrett_reduce returns.
void poly_reduce(Poly& p) {
  if (use_avx2()) return avx2::poly_reduce(p);
  for (auto& c : p.c) c = barrett_reduce(c);
}

// No reduction is done: sums wrap in int16, so callers must keep the inputs small enough.
void poly_add(Poly& r, const Poly& a) {
  if (use_avx2()) return avx2::poly_add(r, a);
  for (int i = 0; i < kN; ++i) r.c[i] = static_cast<std::int16_t>(r.c[i] + a.c[i]);
}

// r = a - r.
void poly_sub_from(Poly& r, const Poly& a) {
  // The operand order is reversed compared with poly_add, so r ends up holding a - r, not r - a.
  if (use_avx2()) return avx2::poly_sub_from(r, a);
  for (int i = 0; i < kN; ++i) r.c[i] = static_cast<std::int16_t>(a.c[i] - r.c[i]);
}

void poly_tomont(Poly& p) {
  if (use_avx2()) return avx2::poly_tomont(p);
  // fqmul returns c * kMont2 * 2^-16. When kMont2 is 2^32 mod q, this puts each coefficient in
  // Montgomery form, c * 2^16.
  for (auto& c : p.c) c = fqmul(c, static_cast<std::int16_t>(kMont2));
}

template <int K>
void polyvec_basemul_acc(Poly& r, const Poly* a, const Poly* b) {
  // The vector path takes K as a runtime count instead of a template argument.
  if (use_avx2()) return avx2::basemul_acc(r, a, b, K);
  // Lazy accumulation: products of reduced inputs summed in 32 bits, one reduction per sum.
  for (int i = 0; i < kN / 4; ++i) {
    // Indices 64..127 are the zetas the last forward layer (Len 2) uses. Each group of four
    // coefficients holds two products, modulo X^2 - zeta and X^2 + zeta.
    const std::int16_t zeta = kZetas[static_cast<std::size_t>(64 + i)];
    for (int h = 0; h < 2; ++h) {
      const int idx = 4 * i + 2 * h;
      // The three 32-bit sums hold x0y0, x1y1 and the cross terms, summed over all K polynomial
      // pairs before any reduction.
      std::int32_t a00 = 0, a11 = 0, a01 = 0;
      for (int l = 0; l < K; ++l) {
        const std::int32_t x0 = a[l].c[idx], x1 = a[l].c[idx + 1];
        const std::int32_t y0 = b[l].c[idx], y1 = b[l].c[idx + 1];
        a00 += x0 * y0;
        a11 += x1 * y1;
        a01 += x0 * y1 + x1 * y0;
      }
      // (x0 + x1 X)(y0 + y1 X) mod X^2 - z is x0y0 + z x1y1 + (x0y1 + x1y0)X. The second pair of
      // the group uses -zeta.
      const std::int16_t z = h == 0 ? zeta : static_cast<std::int16_t>(-zeta);
      // Each part is scaled by 2^-16 once by montgomery_reduce_c. The z term's fqmul applies a
      // second 2^-16, which the table's zetas must absorb for the two parts to match.
      r.c[idx] =
          static_cast<std::int16_t>(montgomery_reduce_c(a00) + fqmul(montgomery_reduce_c(a11), z));
      r.c[idx + 1] = montgomery_reduce_c(a01);
    }
  }
}

namespace {

// Little-endian bit packing of d-bit values.
void pack_bits(std::uint8_t* out, const std::uint16_t* v, int count, int d) {
  // After each inner loop, fewer than 8 bits are pending, so acc never holds more than 7 + d bits.
  // Bits left over at the end are dropped, but 256 values of d bits always fill whole bytes. For
  // example, d = 10 gives 5 bytes per 4 values.
  std::uint64_t acc = 0;
  int bits = 0;
  for (int i = 0; i < count; ++i) {
    acc |= std::uint64_t{v[i]} << bits;
    bits += d;
    while (bits >= 8) {
      *out++ = static_cast<std::uint8_t>(acc);
      acc >>= 8;
      bits -= 8;
    }
  }
}

// Bytes are pulled only when fewer than d bits are buffered, so the loop reads exactly ceil(count
// * d / 8) bytes.
void unpack_bits(std::uint16_t* v, const std::uint8_t* in, int count, int d) {
  std::uint64_t acc = 0;
  int bits = 0;
  const std::uint64_t mask = (std::uint64_t{1} << d) - 1;
  for (int i = 0; i < count; ++i) {
    while (bits < d) {
      acc |= std::uint64_t{*in++} << bits;
      bits += 8;
    }
    v[i] = static_cast<std::uint16_t>(acc & mask);
    acc >>= d;
    bits -= d;
  }
}

}  // namespace

void poly_tobytes(std::uint8_t* out, const Poly& p) {
  if (use_avx2()) return avx2::poly_tobytes(out, p);
  // Two 12-bit values go into three bytes, low bits first. For example, t0 = 0xABC and t1 = 0x123
  // give 0xBC, 0x3A, 0x12. Coefficients must lie in (-q, q).
  for (int i = 0; i < kN / 2; ++i) {
    const auto t0 = static_cast<std::uint16_t>(to_unsigned(p.c[2 * i]));
    const auto t1 = static_cast<std::uint16_t>(to_unsigned(p.c[2 * i + 1]));
    out[3 * i] = static_cast<std::uint8_t>(t0);
    out[3 * i + 1] = static_cast<std::uint8_t>((t0 >> 8) | (t1 << 4));
    out[3 * i + 2] = static_cast<std::uint8_t>(t1 >> 4);
  }
}

// Decoded values may reach 4095 in a malformed key; reducing keeps later bounds safe and does
// not change any result mod q.
void poly_frombytes(Poly& p, const std::uint8_t* in) {
  if (use_avx2()) return avx2::poly_frombytes(p, in);
  for (int i = 0; i < kN / 2; ++i) {
    const std::uint16_t b0 = in[3 * i], b1 = in[3 * i + 1], b2 = in[3 * i + 2];
    // Masked 12-bit values fit in int16, so barrett_reduce can take them directly.
    p.c[2 * i] = barrett_reduce(static_cast<std::int16_t>((b0 | (b1 << 8)) & 0xFFF));
    p.c[2 * i + 1] = barrett_reduce(static_cast<std::int16_t>((b1 >> 4) | (b2 << 4)));
  }
}

void poly_compress(std::uint8_t* out, const Poly& p, int d) {
  if (use_avx2()) return avx2::poly_compress(out, p, d);
  std::uint16_t t[kN];
  for (int i = 0; i < kN; ++i) {
    // The coefficient is reduced and made non-negative first, because compress expects x in [0,
    // q).
    t[i] = compress(static_cast<std::uint16_t>(to_unsigned(barrett_reduce(p.c[i]))), d);
  }
  pack_bits(out, t, kN, d);
  wipe(t, sizeof t);
}

void poly_decompress(Poly& p, const std::uint8_t* in, int d) {
  if (use_avx2()) return avx2::poly_decompress(p, in, d);
  std::uint16_t t[kN];
  unpack_bits(t, in, kN, d);
  for (int i = 0; i < kN; ++i) p.c[i] = static_cast<std::int16_t>(decompress(t[i], d));
}

void poly_frommsg(Poly& p, const std::uint8_t* msg) {
  if (use_avx2()) return avx2::poly_frommsg(p, msg);
  for (int i = 0; i < 32; ++i) {
    for (int j = 0; j < 8; ++j) {
      // The mask is 0 or all ones, so the message bit selects 0 or (q + 1) / 2 = 1665 without a
      // branch.
      const auto mask = static_cast<std::int16_t>(-static_cast<std::int16_t>((msg[i] >> j) & 1));
      p.c[8 * i + j] = static_cast<std::int16_t>(mask & ((kQ + 1) / 2));
    }
  }
}

void poly_tomsg(std::uint8_t* msg, const Poly& p) {
  if (use_avx2()) return avx2::poly_tomsg(msg, p);
  for (int i = 0; i < 32; ++i) {
    std::uint8_t byte = 0;
    for (int j = 0; j < 8; ++j) {
      // compress(x, 1) is 1 only for x near q / 2. For example, 1665 gives 1, while 832 gives
      // (1664 + 1664) / 3329, which is 0.
      const auto x = static_cast<std::uint16_t>(to_unsigned(barrett_reduce(p.c[8 * i + j])));
      byte = static_cast<std::uint8_t>(byte | (compress(x, 1) << j));
    }
    msg[i] = byte;
  }
}

namespace {

// Centered binomial distribution with eta = 2 from 128 bytes.
void cbd2(Poly& p, const std::uint8_t* buf) {
  if (use_avx2()) return avx2::cbd2(p, buf);
  for (int i = 0; i < kN / 8; ++i) {
    const std::uint32_t t = std::uint32_t{buf[4 * i]} | (std::uint32_t{buf[4 * i + 1]} << 8) |
                            (std::uint32_t{buf[4 * i + 2]} << 16) |
                            (std::uint32_t{buf[4 * i + 3]} << 24);
    // Each 2-bit field of d counts the set bits in the same field of t. In every nibble, bits 0-1
    // give a and bits 2-3 give b, so each coefficient lies in [-2, 2]. For example, a low nibble
    // of 0b1101 gives a = 1 and b = 2, hence -1.
    const std::uint32_t d = (t & 0x55555555u) + ((t >> 1) & 0x55555555u);
    for (int j = 0; j < 8; ++j) {
      const auto a = static_cast<std::int16_t>((d >> (4 * j)) & 3);
      const auto b = static_cast<std::int16_t>((d >> (4 * j + 2)) & 3);
      p.c[8 * i + j] = static_cast<std::int16_t>(a - b);
    }
  }
}

// Noise polynomial: CBD_2 of SHAKE-256(seed || nonce).
void getnoise(Poly& p, const std::uint8_t* seed, std::uint8_t nonce) {
  // 128 output bytes are exactly 256 coefficients at 4 bits each.
  std::uint8_t in[kSymBytes + 1];
  std::memcpy(in, seed, kSymBytes);
  in[kSymBytes] = nonce;
  std::uint8_t buf[128];
  shake256(buf, sizeof buf, in, sizeof in);
  cbd2(p, buf);
  wipe(in, sizeof in);
  wipe(buf, sizeof buf);
}

}  // namespace

// Noise polynomials p[i] with nonces first, first + 1, ...: four SHAKE-256 streams at a time
// on the vector path.
void getnoise_many(Poly* const* p, int count, const std::uint8_t* seed, std::uint8_t first) {
  int i = 0;
  if (use_avx2()) {
    for (; i < count; i += 4) {
      std::uint64_t nonce[4];
      for (int j = 0; j < 4; ++j) nonce[j] = static_cast<std::uint8_t>(first + i + j);
      KeccakX4 st;
      // Each lane absorbs seed followed by a one-byte nonce. One squeezed SHAKE-256 block of 136
      // bytes covers the 128 bytes cbd2 reads.
      keccak_x4_absorb_seed(st, Shake256::kRate, 0x1F, seed, kSymBytes, nonce, 1);
      alignas(32) std::uint8_t buf[4][Shake256::kRate];
      std::uint8_t* out[4] = {buf[0], buf[1], buf[2], buf[3]};
      keccak_x4_squeeze_blocks(st, Shake256::kRate, out, 1);
      for (int j = 0; j < 4 && i + j < count; ++j) cbd2(*p[i + j], buf[j]);
      wipe(&st, sizeof st);
      wipe(buf, sizeof buf);
    }
    return;
  }
  for (; i < count; ++i) getnoise(*p[i], seed, static_cast<std::uint8_t>(first + i));
}

namespace {

// Uniform coefficients by rejection from 12-bit candidates; returns how many were accepted.
int rej_uniform(std::int16_t* r, int len, const std::uint8_t* buf, std::size_t buflen) {
  if (use_avx2()) return avx2::rej_uniform(r, len, buf, buflen);
  int ctr = 0;
  std::size_t pos = 0;
  // Each 3 bytes give two 12-bit candidates. A second accepted candidate that finds no room is
  // dropped, and so are any unread bytes.
  while (ctr < len && pos + 3 <= buflen) {
    const std::uint16_t v0 = static_cast<std::uint16_t>((buf[pos] | (buf[pos + 1] << 8)) & 0xFFF);
    const std::uint16_t v1 = static_cast<std::uint16_t>((buf[pos + 1] >> 4) | (buf[pos + 2] << 4));
    pos += 3;
    if (v0 < kQ) r[ctr++] = static_cast<std::int16_t>(v0);
    if (ctr < len && v1 < kQ) r[ctr++] = static_cast<std::int16_t>(v1);
  }
  return ctr;
}

// A[i][j] = Parse(SHAKE-128(rho || j || i)); transposed swaps the two index bytes.
constexpr std::size_t kMatrixFirstBlocks = 3;  // enough for 256 coefficients most of the time

// The caller passes col then row, so for the untransposed matrix the seed ends in j, i.
void gen_matrix_entry(Poly& a, const std::uint8_t* rho, std::uint8_t x, std::uint8_t y) {
  std::uint8_t seed[kSymBytes + 2];
  std::memcpy(seed, rho, kSymBytes);
  seed[kSymBytes] = x;
  seed[kSymBytes + 1] = y;
  std::uint8_t buf[kMatrixFirstBlocks * Shake128::kRate];
  Shake128 xof;
  xof.absorb(seed, sizeof seed);
  xof.finalize();
  // Three 168-byte blocks give 336 candidates, and about 81% pass, so 256 are usually reached.
  // Because 168 is divisible by 3, later single blocks start on a candidate boundary.
  xof.squeeze_blocks(buf, kMatrixFirstBlocks);
  int ctr = rej_uniform(a.c, kN, buf, sizeof buf);
  while (ctr < kN) {
    xof.squeeze_blocks(buf, 1);
    ctr += rej_uniform(a.c + ctr, kN - ctr, buf, Shake128::kRate);
  }
}

// Four entries from four SHAKE-128 streams side by side, or three with `side` riding in the
// fourth lane for the first blocks.
void gen_matrix_entries_x4(Poly* const a[4], const std::uint8_t* rho, const std::uint8_t x[4],
                           const std::uint8_t y[4], LaneHash* side = nullptr) {
  // With a rider, lane 3 takes entry 0's seed bytes only as filler, and its output is never
  // parsed.
  const int streams = side != nullptr ? 3 : 4;
  std::uint64_t xy[4];
  for (int j = 0; j < 4; ++j) {
    const int e = j < streams ? j : 0;
    xy[j] = x[e] | (std::uint64_t{y[e]} << 8);
  }
  KeccakX4 st;
  keccak_x4_absorb_seed(st, Shake128::kRate, 0x1F, rho, kSymBytes, xy, 2);
  alignas(32) std::uint8_t buf[4][kMatrixFirstBlocks * Shake128::kRate];
  if (side != nullptr) {
    side->enter(st, 3);
    for (std::size_t b = 0; b < kMatrixFirstBlocks; ++b) {
      std::uint8_t* out[4] = {buf[0] + b * Shake128::kRate, buf[1] + b * Shake128::kRate,
                              buf[2] + b * Shake128::kRate, buf[3] + b * Shake128::kRate};
      // While the rider has input left, each of the first blocks calls absorb_next before the
      // joint squeeze and leave after it.
      const bool rides = side->pending() > 0;
      if (rides) side->absorb_next(st, 3);
      keccak_x4_squeeze_blocks(st, Shake128::kRate, out, 1);
      if (rides) side->leave(st, 3);
    }
  } else {
    std::uint8_t* out[4] = {buf[0], buf[1], buf[2], buf[3]};
    keccak_x4_squeeze_blocks(st, Shake128::kRate, out, kMatrixFirstBlocks);
  }
  // Starting unused lanes at kN keeps them from holding the refill loop open.
  int ctr[4] = {kN, kN, kN, kN};
  for (int j = 0; j < streams; ++j) ctr[j] = rej_uniform(a[j]->c, kN, buf[j], sizeof buf[j]);
  std::uint8_t* out[4] = {buf[0], buf[1], buf[2], buf[3]};
  // A lane that is already full is still squeezed. rej_uniform then gets len 0 and accepts
  // nothing.
  while (ctr[0] < kN || ctr[1] < kN || ctr[2] < kN || ctr[3] < kN) {
    keccak_x4_squeeze_blocks(st, Shake128::kRate, out, 1);
    for (int j = 0; j < streams; ++j)
      ctr[j] += rej_uniform(a[j]->c + ctr[j], kN - ctr[j], buf[j], Shake128::kRate);
  }
}

}  // namespace

// With `side`, a hash of public data rides in the fourth lane of the first batches (three
// entries each) while it has blocks left; the caller finishes it.
template <int K>
void gen_matrix(Poly (&a)[K][K], const std::uint8_t* rho, bool transposed, LaneHash* side) {
  // transposed swaps which index goes into each seed byte.
  const auto col = [&](int i, int j) { return static_cast<std::uint8_t>(transposed ? i : j); };
  const auto row = [&](int i, int j) { return static_cast<std::uint8_t>(transposed ? j : i); };
  int e = 0;
  if (use_avx2()) {
    // Without a pending rider, only whole groups of four run. For example, K = 3 gives two groups
    // and one scalar entry. With a rider, groups of one to three are allowed.
    while (K * K - e >= (side != nullptr && side->pending() > 0 ? 1 : 4)) {
      LaneHash* rider = side != nullptr && side->pending() > 0 ? side : nullptr;
      const int n = rider != nullptr ? std::min(3, K * K - e) : 4;
      Poly* out[4];
      std::uint8_t x[4], y[4];
      for (int j = 0; j < n; ++j) {
        const int i0 = (e + j) / K, j0 = (e + j) % K;
        out[j] = &a[i0][j0];
        x[j] = col(i0, j0);
        y[j] = row(i0, j0);
      }
      // There are at most two spare lanes: with a rider, n is at least 1 of 3 lanes, and without
      // one, n is always 4.
      Poly scratch[2];
      for (int j = n; j < (rider != nullptr ? 3 : 4); ++j) {
        // A short last group: spare lanes redraw an entry into scratch space.
        out[j] = &scratch[j - n];
        x[j] = x[0];
        y[j] = y[0];
      }
      gen_matrix_entries_x4(out, rho, x, y, rider);
      e += n;
    }
  }
  // This handles the entries the vector loop left over, or all of them on the scalar path.
  for (; e < K * K; ++e) {
    const int i = e / K, j = e % K;
    gen_matrix_entry(a[i][j], rho, col(i, j), row(i, j));
  }
}

std::int16_t montgomery_reduce(std::int32_t a) {
  return montgomery_reduce_c(a);
}

std::int16_t barrett_reduce(std::int16_t a) {
  // For q = 3329, v is 20159.
  constexpr std::int32_t v = ((1 << 26) + kQ / 2) / kQ;
  // t is round(a * v / 2^26). For example, a = 5000 gives t = 2, and the function returns 5000 -
  // 6658 = -1658.
  std::int32_t t = (v * a + (1 << 25)) >> 26;
  t *= kQ;
  return static_cast<std::int16_t>(a - t);
}

namespace {

// One layer with a compile-time butterfly distance, so the inner loops have fixed trip counts
// the compiler can vectorize.
template <int Len>
inline void ntt_layer(std::int16_t* r, std::size_t& k) {
  // Blocks take consecutive zetas. Layer Len uses 128 / Len of them, so the seven layers read
  // indices 1..127.
  for (int start = 0; start < kN; start += 2 * Len) {
    const std::int16_t zeta = kZetas[k++];
    std::int16_t* lo = r + start;
    std::int16_t* hi = lo + Len;
    for (int j = 0; j < Len; ++j) {
      const std::int16_t t = fqmul(zeta, hi[j]);
      hi[j] = static_cast<std::int16_t>(lo[j] - t);
      lo[j] = static_cast<std::int16_t>(lo[j] + t);
    }
  }
}

template <int Len>
inline void invntt_layer(std::int16_t* r, std::size_t& k) {
  // The layers walk the table backwards, from 127 down to 1, which mirrors the forward order. Only
  // the sums are reduced, once per layer.
  for (int start = 0; start < kN; start += 2 * Len) {
    const std::int16_t zeta = kZetas[k--];
    std::int16_t* lo = r + start;
    std::int16_t* hi = lo + Len;
    for (int j = 0; j < Len; ++j) {
      const std::int16_t t = lo[j];
      lo[j] = barrett_reduce(static_cast<std::int16_t>(t + hi[j]));
      hi[j] = fqmul(zeta, static_cast<std::int16_t>(hi[j] - t));
    }
  }
}

}  // namespace

void ntt(Poly& p) {
  if (use_avx2()) return avx2::ntt(p);
  std::size_t k = 1;
  ntt_layer<128>(p.c, k);
  ntt_layer<64>(p.c, k);
  ntt_layer<32>(p.c, k);
  ntt_layer<16>(p.c, k);
  ntt_layer<8>(p.c, k);
  ntt_layer<4>(p.c, k);
  ntt_layer<2>(p.c, k);
}

void invntt_tomont(Poly& p) {
  if (use_avx2()) return avx2::invntt_tomont(p);
  std::size_t k = 127;
  invntt_layer<2>(p.c, k);
  invntt_layer<4>(p.c, k);
  invntt_layer<8>(p.c, k);
  invntt_layer<16>(p.c, k);
  invntt_layer<32>(p.c, k);
  invntt_layer<64>(p.c, k);
  invntt_layer<128>(p.c, k);
  // The final scaling goes through fqmul, so kInvNttFactor must allow for its 2^-16.
  for (auto& c : p.c) c = fqmul(c, kInvNttFactor);
}

// This is the single-pair case, with the same 2^-16 factor as the accumulating form.
void basemul_montgomery(Poly& r, const Poly& a, const Poly& b) {
  polyvec_basemul_acc<1>(r, &a, &b);
}

std::uint16_t compress(std::uint16_t x, int d) {
  // This computes round(x * 2^d / q) mod 2^d. For example, with d = 4, x = 3000 gives 14, while x
  // = 3328 gives 16, which wraps to 0.
  const std::uint32_t n = (std::uint32_t{x} << d) + kQ / 2;
  return static_cast<std::uint16_t>(div_q(n) & ((1u << d) - 1));
}

std::uint16_t decompress(std::uint16_t y, int d) {
  // This computes round(y * q / 2^d). For example, with d = 4, y = 14 gives (46606 + 8) >> 4 =
  // 2913.
  return static_cast<std::uint16_t>((std::uint32_t{y} * kQ + (1u << (d - 1))) >> d);
}

// Only K = 3 and K = 4 are instantiated here, so other K values will not link.
template void polyvec_basemul_acc<3>(Poly&, const Poly*, const Poly*);
template void polyvec_basemul_acc<4>(Poly&, const Poly*, const Poly*);
template void gen_matrix<3>(Poly (&)[3][3], const std::uint8_t*, bool, LaneHash*);
template void gen_matrix<4>(Poly (&)[4][4], const std::uint8_t*, bool, LaneHash*);

}  // namespace quvar::pq::kyber
