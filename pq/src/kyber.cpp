#include "kyber.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "cpu_dispatch.hpp"
#include "keccak4x.hpp"
#include "kyber_avx2.hpp"
#include "kyber_zetas.hpp"
#include "quvar/pq/keccak.hpp"
#include "quvar/pq/oqs.hpp"
#include "wipe.hpp"

namespace quvar::pq::kyber {
namespace {

using tables::kInvNttFactor;
using tables::kMont2;
using tables::kQinv;
using tables::kZetas;

constexpr std::int16_t montgomery_reduce_c(std::int32_t a) {
  const auto t = static_cast<std::int16_t>(static_cast<std::int16_t>(a) * kQinv);
  return static_cast<std::int16_t>((a - static_cast<std::int32_t>(t) * kQ) >> 16);
}

inline std::int16_t fqmul(std::int16_t a, std::int16_t b) {
  return montgomery_reduce_c(static_cast<std::int32_t>(a) * b);
}

// Value barrier: keeps the compiler from turning masked selections into branches.
inline std::uint8_t opaque(std::uint8_t v) {
#if defined(__GNUC__)
  __asm__("" : "+r"(v));
#endif
  return v;
}

// Exact floor(n / q) for n < 2^11 * q + q / 2 (checked exhaustively by the tests).
inline std::uint32_t div_q(std::uint32_t n) {
  return static_cast<std::uint32_t>((std::uint64_t{n} * 2580335u) >> 33);
}

inline std::int16_t to_unsigned(std::int16_t a) {
  return static_cast<std::int16_t>(a + ((a >> 15) & kQ));
}

void poly_reduce(Poly& p) {
  if (use_avx2()) return avx2::poly_reduce(p);
  for (auto& c : p.c) c = barrett_reduce(c);
}

void poly_add(Poly& r, const Poly& a) {
  if (use_avx2()) return avx2::poly_add(r, a);
  for (int i = 0; i < kN; ++i) r.c[i] = static_cast<std::int16_t>(r.c[i] + a.c[i]);
}

// r = a - r.
void poly_sub_from(Poly& r, const Poly& a) {
  if (use_avx2()) return avx2::poly_sub_from(r, a);
  for (int i = 0; i < kN; ++i) r.c[i] = static_cast<std::int16_t>(a.c[i] - r.c[i]);
}

void poly_tomont(Poly& p) {
  if (use_avx2()) return avx2::poly_tomont(p);
  for (auto& c : p.c) c = fqmul(c, static_cast<std::int16_t>(kMont2));
}

template <int K>
void polyvec_basemul_acc(Poly& r, const Poly* a, const Poly* b) {
  if (use_avx2()) return avx2::basemul_acc(r, a, b, K);
  // Lazy accumulation: products of reduced inputs summed in 32 bits, one reduction per sum.
  for (int i = 0; i < kN / 4; ++i) {
    const std::int16_t zeta = kZetas[static_cast<std::size_t>(64 + i)];
    for (int h = 0; h < 2; ++h) {
      const int idx = 4 * i + 2 * h;
      std::int32_t a00 = 0, a11 = 0, a01 = 0;
      for (int l = 0; l < K; ++l) {
        const std::int32_t x0 = a[l].c[idx], x1 = a[l].c[idx + 1];
        const std::int32_t y0 = b[l].c[idx], y1 = b[l].c[idx + 1];
        a00 += x0 * y0;
        a11 += x1 * y1;
        a01 += x0 * y1 + x1 * y0;
      }
      const std::int16_t z = h == 0 ? zeta : static_cast<std::int16_t>(-zeta);
      r.c[idx] = static_cast<std::int16_t>(montgomery_reduce_c(a00) +
                                           fqmul(montgomery_reduce_c(a11), z));
      r.c[idx + 1] = montgomery_reduce_c(a01);
    }
  }
}

// Little-endian bit packing of d-bit values.
void pack_bits(std::uint8_t* out, const std::uint16_t* v, int count, int d) {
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

void poly_tobytes(std::uint8_t* out, const Poly& p) {
  if (use_avx2()) return avx2::poly_tobytes(out, p);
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
    p.c[2 * i] = barrett_reduce(static_cast<std::int16_t>((b0 | (b1 << 8)) & 0xFFF));
    p.c[2 * i + 1] = barrett_reduce(static_cast<std::int16_t>((b1 >> 4) | (b2 << 4)));
  }
}

void poly_compress(std::uint8_t* out, const Poly& p, int d) {
  if (use_avx2()) return avx2::poly_compress(out, p, d);
  std::uint16_t t[kN];
  for (int i = 0; i < kN; ++i) {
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
      const auto x = static_cast<std::uint16_t>(to_unsigned(barrett_reduce(p.c[8 * i + j])));
      byte = static_cast<std::uint8_t>(byte | (compress(x, 1) << j));
    }
    msg[i] = byte;
  }
}

// Centered binomial distribution with eta = 2 from 128 bytes.
void cbd2(Poly& p, const std::uint8_t* buf) {
  if (use_avx2()) return avx2::cbd2(p, buf);
  for (int i = 0; i < kN / 8; ++i) {
    const std::uint32_t t = std::uint32_t{buf[4 * i]} | (std::uint32_t{buf[4 * i + 1]} << 8) |
                            (std::uint32_t{buf[4 * i + 2]} << 16) |
                            (std::uint32_t{buf[4 * i + 3]} << 24);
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
  std::uint8_t in[kSymBytes + 1];
  std::memcpy(in, seed, kSymBytes);
  in[kSymBytes] = nonce;
  std::uint8_t buf[128];
  shake256(buf, sizeof buf, in, sizeof in);
  cbd2(p, buf);
  wipe(in, sizeof in);
  wipe(buf, sizeof buf);
}

// Noise polynomials p[i] with nonces first, first + 1, ...: four SHAKE-256 streams at a time
// on the vector path.
void getnoise_many(Poly* const* p, int count, const std::uint8_t* seed, std::uint8_t first) {
  int i = 0;
  if (use_avx2()) {
    for (; i < count; i += 4) {
      std::uint64_t nonce[4];
      for (int j = 0; j < 4; ++j) nonce[j] = static_cast<std::uint8_t>(first + i + j);
      KeccakX4 st;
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

// Uniform coefficients by rejection from 12-bit candidates; returns how many were accepted.
int rej_uniform(std::int16_t* r, int len, const std::uint8_t* buf, std::size_t buflen) {
  if (use_avx2()) return avx2::rej_uniform(r, len, buf, buflen);
  int ctr = 0;
  std::size_t pos = 0;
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

void gen_matrix_entry(Poly& a, const std::uint8_t* rho, std::uint8_t x, std::uint8_t y) {
  std::uint8_t seed[kSymBytes + 2];
  std::memcpy(seed, rho, kSymBytes);
  seed[kSymBytes] = x;
  seed[kSymBytes + 1] = y;
  std::uint8_t buf[kMatrixFirstBlocks * Shake128::kRate];
  Shake128 xof;
  xof.absorb(seed, sizeof seed);
  xof.finalize();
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
      const bool rides = side->pending() > 0;
      if (rides) side->absorb_next(st, 3);
      keccak_x4_squeeze_blocks(st, Shake128::kRate, out, 1);
      if (rides) side->leave(st, 3);
    }
  } else {
    std::uint8_t* out[4] = {buf[0], buf[1], buf[2], buf[3]};
    keccak_x4_squeeze_blocks(st, Shake128::kRate, out, kMatrixFirstBlocks);
  }
  int ctr[4] = {kN, kN, kN, kN};
  for (int j = 0; j < streams; ++j) ctr[j] = rej_uniform(a[j]->c, kN, buf[j], sizeof buf[j]);
  std::uint8_t* out[4] = {buf[0], buf[1], buf[2], buf[3]};
  while (ctr[0] < kN || ctr[1] < kN || ctr[2] < kN || ctr[3] < kN) {
    keccak_x4_squeeze_blocks(st, Shake128::kRate, out, 1);
    for (int j = 0; j < streams; ++j)
      ctr[j] += rej_uniform(a[j]->c + ctr[j], kN - ctr[j], buf[j], Shake128::kRate);
  }
}

// With `side`, a hash of public data rides in the fourth lane of the first batches (three
// entries each) while it has blocks left; the caller finishes it.
template <int K>
void gen_matrix(Poly (&a)[K][K], const std::uint8_t* rho, bool transposed,
                LaneHash* side = nullptr) {
  const auto col = [&](int i, int j) { return static_cast<std::uint8_t>(transposed ? i : j); };
  const auto row = [&](int i, int j) { return static_cast<std::uint8_t>(transposed ? j : i); };
  int e = 0;
  if (use_avx2()) {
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
  for (; e < K * K; ++e) {
    const int i = e / K, j = e % K;
    gen_matrix_entry(a[i][j], rho, col(i, j), row(i, j));
  }
}

template <int K>
void indcpa_keypair(std::uint8_t* pk, std::uint8_t* sk, const std::uint8_t* d) {
  std::uint8_t rho_sigma[2 * kSymBytes];
  sha3_512(rho_sigma, d, kSymBytes);
  const std::uint8_t* rho = rho_sigma;
  const std::uint8_t* sigma = rho_sigma + kSymBytes;

  Poly a[K][K];
  gen_matrix<K>(a, rho, false);
  Poly s[K], e[K], t[K];
  {
    Poly* noise[2 * K];
    for (int i = 0; i < K; ++i) noise[i] = &s[i];
    for (int i = 0; i < K; ++i) noise[K + i] = &e[i];
    getnoise_many(noise, 2 * K, sigma, 0);
  }
  for (int i = 0; i < K; ++i) {
    ntt(s[i]);
    poly_reduce(s[i]);
    ntt(e[i]);
    poly_reduce(e[i]);
  }
  for (int i = 0; i < K; ++i) {
    polyvec_basemul_acc<K>(t[i], a[i], s);
    poly_tomont(t[i]);
    poly_add(t[i], e[i]);
    poly_reduce(t[i]);
  }
  for (int i = 0; i < K; ++i) {
    poly_tobytes(sk + i * Params<K>::kPolyBytes, s[i]);
    poly_tobytes(pk + i * Params<K>::kPolyBytes, t[i]);
  }
  std::memcpy(pk + K * Params<K>::kPolyBytes, rho, kSymBytes);

  wipe(rho_sigma, sizeof rho_sigma);
  wipe(s, sizeof s);
  wipe(e, sizeof e);
  wipe(t, sizeof t);
}

// The transposed matrix of public key pk, with `side` riding along (see gen_matrix).
template <int K>
void gen_enc_matrix(Poly (&at)[K][K], const std::uint8_t* pk, LaneHash& side) {
  gen_matrix<K>(at, pk + K * Params<K>::kPolyBytes, true, &side);
}

// at: the transposed matrix of pk (gen_enc_matrix).
template <int K>
void indcpa_enc(std::uint8_t* ct, const std::uint8_t* msg, const std::uint8_t* pk,
                const std::uint8_t* coins, const Poly (&at)[K][K]) {
  using P = Params<K>;
  Poly t[K];
  for (int i = 0; i < K; ++i) poly_frombytes(t[i], pk + i * P::kPolyBytes);

  Poly r[K], e1[K], e2, k, u[K], v;
  {
    Poly* noise[2 * K + 1];
    for (int i = 0; i < K; ++i) noise[i] = &r[i];
    for (int i = 0; i < K; ++i) noise[K + i] = &e1[i];
    noise[2 * K] = &e2;
    getnoise_many(noise, 2 * K + 1, coins, 0);
  }
  for (int i = 0; i < K; ++i) {
    ntt(r[i]);
    poly_reduce(r[i]);
  }
  for (int i = 0; i < K; ++i) {
    polyvec_basemul_acc<K>(u[i], at[i], r);
    invntt_tomont(u[i]);
    poly_add(u[i], e1[i]);
  }
  polyvec_basemul_acc<K>(v, t, r);
  invntt_tomont(v);
  poly_frommsg(k, msg);
  poly_add(v, e2);
  poly_add(v, k);

  for (int i = 0; i < K; ++i) poly_compress(ct + i * P::kDu * kN / 8, u[i], P::kDu);
  poly_compress(ct + K * P::kDu * kN / 8, v, P::kDv);

  wipe(r, sizeof r);
  wipe(e1, sizeof e1);
  wipe(&e2, sizeof e2);
  wipe(&k, sizeof k);
  wipe(u, sizeof u);
  wipe(&v, sizeof v);
}

template <int K>
void indcpa_dec(std::uint8_t* msg, const std::uint8_t* ct, const std::uint8_t* sk) {
  using P = Params<K>;
  Poly u[K], v, s[K], mp;
  for (int i = 0; i < K; ++i) {
    poly_decompress(u[i], ct + i * P::kDu * kN / 8, P::kDu);
    ntt(u[i]);
    poly_reduce(u[i]);
  }
  poly_decompress(v, ct + K * P::kDu * kN / 8, P::kDv);
  for (int i = 0; i < K; ++i) poly_frombytes(s[i], sk + i * P::kPolyBytes);

  polyvec_basemul_acc<K>(mp, s, u);
  invntt_tomont(mp);
  poly_sub_from(mp, v);
  poly_tomsg(msg, mp);

  wipe(s, sizeof s);
  wipe(&mp, sizeof mp);
  wipe(&v, sizeof v);
}

// 1 when the buffers differ, 0 when equal; no early exit.
std::uint8_t ct_differ(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
  std::uint8_t r = 0;
  for (std::size_t i = 0; i < n; ++i) r = static_cast<std::uint8_t>(r | (a[i] ^ b[i]));
  return static_cast<std::uint8_t>((-std::uint64_t{opaque(r)}) >> 63);
}

// r = x when flag is 1, unchanged when 0, by masking.
void ct_select(std::uint8_t* r, const std::uint8_t* x, std::size_t n, std::uint8_t flag) {
  const auto mask = static_cast<std::uint8_t>(-opaque(flag));
  for (std::size_t i = 0; i < n; ++i) {
    r[i] = static_cast<std::uint8_t>(r[i] ^ (mask & (x[i] ^ r[i])));
  }
}

}  // namespace

std::int16_t montgomery_reduce(std::int32_t a) { return montgomery_reduce_c(a); }

std::int16_t barrett_reduce(std::int16_t a) {
  constexpr std::int32_t v = ((1 << 26) + kQ / 2) / kQ;
  std::int32_t t = (v * a + (1 << 25)) >> 26;
  t *= kQ;
  return static_cast<std::int16_t>(a - t);
}

namespace {

// One layer with a compile-time butterfly distance, so the inner loops have fixed trip counts
// the compiler can vectorize.
template <int Len>
inline void ntt_layer(std::int16_t* r, std::size_t& k) {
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
  for (auto& c : p.c) c = fqmul(c, kInvNttFactor);
}

void basemul_montgomery(Poly& r, const Poly& a, const Poly& b) {
  polyvec_basemul_acc<1>(r, &a, &b);
}

std::uint16_t compress(std::uint16_t x, int d) {
  const std::uint32_t n = (std::uint32_t{x} << d) + kQ / 2;
  return static_cast<std::uint16_t>(div_q(n) & ((1u << d) - 1));
}

std::uint16_t decompress(std::uint16_t y, int d) {
  return static_cast<std::uint16_t>((std::uint32_t{y} * kQ + (1u << (d - 1))) >> d);
}

template <int K>
void keypair_derand(std::uint8_t* pk, std::uint8_t* sk, const std::uint8_t* d,
                    const std::uint8_t* z) {
  using P = Params<K>;
  indcpa_keypair<K>(pk, sk, d);
  std::uint8_t* tail = sk + P::kIndcpaSecretKeyBytes;
  std::memcpy(tail, pk, P::kPublicKeyBytes);
  sha3_256(tail + P::kPublicKeyBytes, pk, P::kPublicKeyBytes);
  std::memcpy(tail + P::kPublicKeyBytes + kSymBytes, z, kSymBytes);
}

template <int K>
void encaps_derand(std::uint8_t* ct, std::uint8_t* ss, const std::uint8_t* pk,
                   const std::uint8_t* m) {
  using P = Params<K>;
  std::uint8_t buf[2 * kSymBytes];  // H(m) || H(pk)
  std::uint8_t kr[2 * kSymBytes];   // K-bar || coins, then K-bar || H(c)
  sha3_256(buf, m, kSymBytes);
  // H(pk) rides beside the matrix, which does not depend on the coins.
  Poly at[K][K];
  LaneHash hpk(136, 0x06, pk, P::kPublicKeyBytes);
  gen_enc_matrix<K>(at, pk, hpk);
  hpk.finish(buf + kSymBytes, kSymBytes);
  sha3_512(kr, buf, sizeof buf);
  indcpa_enc<K>(ct, buf, pk, kr + kSymBytes, at);
  sha3_256(kr + kSymBytes, ct, P::kCiphertextBytes);
  shake256(ss, P::kSharedSecretBytes, kr, sizeof kr);
  wipe(buf, sizeof buf);
  wipe(kr, sizeof kr);
}

template <int K>
int keypair(std::uint8_t* pk, std::uint8_t* sk) {
  std::uint8_t d[kSymBytes], z[kSymBytes];
  if (!random_bytes(d, kSymBytes) || !random_bytes(z, kSymBytes)) {
    wipe(d, sizeof d);
    wipe(z, sizeof z);
    return kExternalLibError;
  }
  keypair_derand<K>(pk, sk, d, z);
  wipe(d, sizeof d);
  wipe(z, sizeof z);
  return kSuccess;
}

template <int K>
int encaps(std::uint8_t* ct, std::uint8_t* ss, const std::uint8_t* pk) {
  std::uint8_t m[kSymBytes];
  if (!random_bytes(m, kSymBytes)) return kExternalLibError;
  encaps_derand<K>(ct, ss, pk, m);
  wipe(m, sizeof m);
  return kSuccess;
}

template <int K>
int decaps(std::uint8_t* ss, const std::uint8_t* ct, const std::uint8_t* sk) {
  using P = Params<K>;
  const std::uint8_t* pk = sk + P::kIndcpaSecretKeyBytes;
  const std::uint8_t* hpk = pk + P::kPublicKeyBytes;
  const std::uint8_t* z = hpk + kSymBytes;

  std::uint8_t buf[2 * kSymBytes];  // m' || H(pk)
  std::uint8_t kr[2 * kSymBytes];   // K-bar' || coins', then key material for the KDF
  std::uint8_t cmp[P::kCiphertextBytes];
  indcpa_dec<K>(buf, ct, sk);
  std::memcpy(buf + kSymBytes, hpk, kSymBytes);
  sha3_512(kr, buf, sizeof buf);
  // H(c) rides beside the matrix of the re-encryption.
  Poly at[K][K];
  LaneHash hc(136, 0x06, ct, P::kCiphertextBytes);
  gen_enc_matrix<K>(at, pk, hc);
  indcpa_enc<K>(cmp, buf, pk, kr + kSymBytes, at);
  const std::uint8_t fail = ct_differ(ct, cmp, P::kCiphertextBytes);
  hc.finish(kr + kSymBytes, kSymBytes);
  // Implicit rejection: a ciphertext that does not re-encrypt yields KDF(z || H(c)).
  ct_select(kr, z, kSymBytes, fail);
  shake256(ss, P::kSharedSecretBytes, kr, sizeof kr);
  wipe(buf, sizeof buf);
  wipe(kr, sizeof kr);
  wipe(cmp, sizeof cmp);
  return kSuccess;
}

#define QUVAR_KYBER_INSTANTIATE(K)                                                          \
  template int keypair<K>(std::uint8_t*, std::uint8_t*);                                    \
  template int encaps<K>(std::uint8_t*, std::uint8_t*, const std::uint8_t*);                \
  template int decaps<K>(std::uint8_t*, const std::uint8_t*, const std::uint8_t*);          \
  template void keypair_derand<K>(std::uint8_t*, std::uint8_t*, const std::uint8_t*,        \
                                  const std::uint8_t*);                                     \
  template void encaps_derand<K>(std::uint8_t*, std::uint8_t*, const std::uint8_t*,         \
                                 const std::uint8_t*);
QUVAR_KYBER_INSTANTIATE(3)
QUVAR_KYBER_INSTANTIATE(4)
#undef QUVAR_KYBER_INSTANTIATE

}  // namespace quvar::pq::kyber
