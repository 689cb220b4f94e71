/*
 * Dilithium's polynomial layer: arithmetic, the NTT, packing, hints and sampling. Most public
 * functions check use_avx2() on every call and hand the whole polynomial to the vector version,
 * whose results match the portable loop below it; ntt and invntt_tomont also check use_avx512vl().
 * Samplers seed a SHAKE stream with seed and a little-endian nonce, then rejection-sample
 * coefficients from it. The _many variants group polynomials four at a time through KeccakX4,
 * padding short groups with a scratch polynomial. Packers and unpackers write and read
 * little-endian bit streams, and their encode/decode maps turn signed coefficients into unsigned
 * fields.
 */
#include "dilithium_poly.hpp"

#include <cstring>
#include <utility>

#include "cpu_dispatch.hpp"
#include "dilithium_avx2.hpp"
#include "dilithium_zetas.hpp"
#include "keccak4x.hpp"
#include "quvar/pq/keccak.hpp"
#include "wipe.hpp"

namespace quvar::pq::dil {
namespace {

using tables::kInvNttScale;
using tables::kZetas;

// Little-endian bit packing of kN values of `bits` bits each.
template <int Bits, class F>
void pack_bits(std::uint8_t* out, const Poly& a, F&& encode) {
  // acc holds n unwritten bits; each masked value goes in at bit n and whole bytes leave low
  // first. For Bits = 10, four values make 40 bits and exactly five bytes. The mask uses 1u <<
  // Bits, so Bits must stay below 32.
  std::uint64_t acc = 0;
  int n = 0;
  for (int i = 0; i < kN; ++i) {
    acc |=
        static_cast<std::uint64_t>(static_cast<std::uint32_t>(encode(a.c[i])) & ((1u << Bits) - 1))
        << n;
    n += Bits;
    while (n >= 8) {
      *out++ = static_cast<std::uint8_t>(acc);
      acc >>= 8;
      n -= 8;
    }
  }
}

template <int Bits, class F>
void unpack_bits(Poly& r, const std::uint8_t* in, F&& decode) {
  // Bytes are pulled one at a time until at least Bits bits are buffered, so only the bytes
  // actually needed are read. For Bits = 13, value 0 loads two bytes and leaves 3 bits; value 1
  // loads two more and leaves 6.
  std::uint64_t acc = 0;
  int n = 0;
  for (int i = 0; i < kN; ++i) {
    while (n < Bits) {
      acc |= static_cast<std::uint64_t>(*in++) << n;
      n += 8;
    }
    r.c[i] = decode(static_cast<std::int32_t>(acc & ((1u << Bits) - 1)));
    acc >>= Bits;
    n -= Bits;
  }
}

std::size_t rej_uniform(std::int32_t* a, std::size_t len, const std::uint8_t* buf,
                        std::size_t buflen) {
  // The AVX2 version accepts the same candidates in the same order, so a and the returned count do
  // not depend on which path runs.
  if (use_avx2()) return avx2::rej_uniform(a, len, buf, buflen);
  std::size_t ctr = 0, pos = 0;
  // A trailing one or two bytes too few for a candidate are skipped without being read.
  while (ctr < len && pos + 3 <= buflen) {
    std::uint32_t t =
        buf[pos] | (std::uint32_t{buf[pos + 1]} << 8) | (std::uint32_t{buf[pos + 2]} << 16);
    pos += 3;
    t &= 0x7FFFFF;
    if (t < static_cast<std::uint32_t>(kQ)) a[ctr++] = static_cast<std::int32_t>(t);
  }
  return ctr;
}

// Each nibble below 15 (eta 2) or 9 (eta 4) is a sample. Every candidate is written and kept
// only by advancing the count, so the secret nibbles steer no branch.
template <int Eta>
std::size_t rej_eta(std::int32_t* a, std::size_t len, const std::uint8_t* buf, std::size_t buflen) {
  constexpr std::uint32_t kLimit = Eta == 2 ? 15 : 9;
  const auto sample = [](std::uint32_t t) {
    // For t below 15, (205 * t) >> 10 equals t / 5. For t = 14: 2870 >> 10 = 2, 14 - 10 = 4, so
    // the sample is 2 - 4 = -2.
    if constexpr (Eta == 2) t -= ((205 * t) >> 10) * 5;  // t mod 5 for t < 15
    return Eta - static_cast<std::int32_t>(t);
  };
  // Unsigned wrap-around: for t = 14, 14 - 15 becomes 0xFFFFFFFF and the shift gives 1; for t = 15
  // it gives 0.
  const auto accept = [](std::uint32_t t) { return (t - kLimit) >> 31; };  // t < limit
  std::size_t ctr = 0, pos = 0;
  while (ctr < len && pos < buflen) {
    const std::uint32_t t0 = buf[pos] & 0x0F;
    const std::uint32_t t1 = buf[pos] >> 4;
    ++pos;
    // The loop keeps ctr < len, so this write stays in range. A rejected value sits at a[ctr]
    // until the next candidate overwrites it.
    a[ctr] = sample(t0);
    ctr += accept(t0);
    // If the low nibble filled the last slot, the high nibble is dropped, but the byte still
    // counts as consumed.
    if (ctr < len) {
      a[ctr] = sample(t1);
      ctr += accept(t1);
    }
  }
  return ctr;
}

std::size_t rej_eta(std::int32_t* a, std::size_t len, const std::uint8_t* buf, std::size_t buflen,
                    int eta) {
  // Any eta other than 2 is sampled as eta 4.
  return eta == 2 ? rej_eta<2>(a, len, buf, buflen) : rej_eta<4>(a, len, buf, buflen);
}

// One layer of butterflies over blocks of 2 * Len; layer Len uses zetas[128/Len ...]. The
// constant trip counts let the compiler vectorize the inner loops.
template <int Len>
[[gnu::always_inline]] inline void ntt_layer(std::int32_t* a) {
  // Layer Len has 128 / Len blocks and reads zetas starting at index 128 / Len. Layer 128 uses
  // kZetas[1] and layer 1 uses kZetas[128..255], so the eight layers use each of kZetas[1..255]
  // once. Sums and differences are not reduced between layers.
  for (int b = 0; b < 128 / Len; ++b) {
    const std::int64_t zeta = kZetas[128 / Len + b];
    std::int32_t* x = a + 2 * Len * b;
    for (int j = 0; j < Len; ++j) {
      const std::int32_t t = montgomery_reduce(zeta * x[j + Len]);
      x[j + Len] = x[j] - t;
      x[j] = x[j] + t;
    }
  }
}

// I = 0..7 expands to Len = 128, 64, ..., 1 in that order. Each layer needs the previous layer's
// outputs, so the order cannot change.
template <int... I>
[[gnu::always_inline]] inline void ntt_layers(std::int32_t* a, std::integer_sequence<int, I...>) {
  (ntt_layer<(128 >> I)>(a), ...);
}

// Inverse butterflies with the inverse twiddles -zetas[256/Len - 1 - b].
template <int Len>
[[gnu::always_inline]] inline void invntt_layer(std::int32_t* a) {
  for (int b = 0; b < 128 / Len; ++b) {
    // This walks the forward table backwards. For Len = 1 and b = 0 it reads kZetas[255]; for Len
    // = 128 it reads kZetas[1].
    const std::int64_t zeta = -kZetas[256 / Len - 1 - b];
    std::int32_t* x = a + 2 * Len * b;
    for (int j = 0; j < Len; ++j) {
      const std::int32_t t = x[j];
      x[j] = t + x[j + Len];
      // Only the difference is reduced. The sum carries its growth into the next layer.
      x[j + Len] = montgomery_reduce(zeta * (t - x[j + Len]));
    }
  }
}

// I = 0..7 gives Len = 1, 2, ..., 128, the reverse of the forward order, so the forward layers are
// undone last to first.
template <int... I>
[[gnu::always_inline]] inline void invntt_layers(std::int32_t* a,
                                                 std::integer_sequence<int, I...>) {
  (invntt_layer<(1 << I)>(a), ...);
}

// Absorbs seed, then the nonce low byte first (0x0102 becomes 0x02, 0x01), then finalizes. The
// caller may only squeeze afterwards.
void absorb_seed_nonce(Keccak& h, const std::uint8_t* seed, std::size_t seedlen,
                       std::uint16_t nonce) {
  const std::uint8_t le[2] = {static_cast<std::uint8_t>(nonce),
                              static_cast<std::uint8_t>(nonce >> 8)};
  h.absorb(seed, seedlen);
  h.absorb(le, 2);
  h.finalize();
}

}  // namespace

void poly_reduce(Poly& a) {
  if (use_avx2()) return avx2::poly_reduce(a);
  for (auto& x : a.c) x = reduce32(x);
}

void poly_caddq(Poly& a) {
  if (use_avx2()) return avx2::poly_caddq(a);
  for (auto& x : a.c) x = caddq(x);
}

void poly_add(Poly& r, const Poly& a, const Poly& b) {
  if (use_avx2()) return avx2::poly_add(r, a, b);
  // Coefficients are not reduced, so any bound on the sums is left to the caller.
  for (int i = 0; i < kN; ++i) r.c[i] = a.c[i] + b.c[i];
}

void poly_sub(Poly& r, const Poly& a, const Poly& b) {
  if (use_avx2()) return avx2::poly_sub(r, a, b);
  for (int i = 0; i < kN; ++i) r.c[i] = a.c[i] - b.c[i];
}

void poly_shiftl(Poly& a) {
  // Multiplies by 2^kD without reduction. There is no vector version.
  for (auto& x : a.c) x <<= kD;
}

void ntt(Poly& p) {
  // AVX-512 is checked only inside the AVX2 branch, so that path needs both tests to hold.
  if (use_avx2()) return use_avx512vl() ? avx512::ntt(p) : avx2::ntt(p);
  ntt_layers(p.c, std::make_integer_sequence<int, 8>{});
}

void invntt_tomont(Poly& p) {
  if (use_avx2()) return use_avx512vl() ? avx512::invntt_tomont(p) : avx2::invntt_tomont(p);
  invntt_layers(p.c, std::make_integer_sequence<int, 8>{});
  // The last step multiplies each coefficient by kInvNttScale through Montgomery reduction, the
  // same final multiply the vector paths do.
  for (auto& x : p.c) x = montgomery_reduce(std::int64_t{kInvNttScale} * x);
}

void poly_pointwise_montgomery(Poly& r, const Poly& a, const Poly& b) {
  if (use_avx2()) return avx2::poly_pointwise_montgomery(r, a, b);
  for (int i = 0; i < kN; ++i) r.c[i] = montgomery_reduce(std::int64_t{a.c[i]} * b.c[i]);
}

int poly_chknorm(const Poly& a, std::int32_t bound) {
  if (use_avx2()) return avx2::poly_chknorm(a, bound);
  std::int32_t bad = 0;
  for (const auto x : a.c) {
    // Branch-free absolute value: for x = -5, (x >> 31) & (2x) is -10, and -5 - (-10) = 5.
    const std::int32_t abs = x - ((x >> 31) & (2 * x));
    // The right-hand side is all ones exactly when abs >= bound. With bound 10, abs 10 gives -1 >>
    // 31 = -1 and abs 9 gives 0. The result reveals only whether some coefficient failed, not
    // which one.
    bad |= (bound - 1 - abs) >> 31;  // abs >= bound
  }
  return bad & 1;
}

void polyt1_pack(std::uint8_t* r, const Poly& a) {
  if (use_avx2()) return avx2::polyt1_pack(r, a);
  pack_bits<10>(r, a, [](std::int32_t x) { return x; });
}
void polyt1_unpack(Poly& r, const std::uint8_t* a) {
  if (use_avx2()) return avx2::polyt1_unpack(r, a);
  unpack_bits<10>(r, a, [](std::int32_t x) { return x; });
}

void polyt0_pack(std::uint8_t* r, const Poly& a) {
  if (use_avx2()) return avx2::polyt0_pack(r, a);
  // The map x -> c - x is its own inverse, so pack and unpack use the same lambda. Values outside
  // the field width lose their high bits to the mask.
  pack_bits<13>(r, a, [](std::int32_t x) { return (1 << (kD - 1)) - x; });
}
void polyt0_unpack(Poly& r, const std::uint8_t* a) {
  if (use_avx2()) return avx2::polyt0_unpack(r, a);
  unpack_bits<13>(r, a, [](std::int32_t x) { return (1 << (kD - 1)) - x; });
}

void polyeta_pack(std::uint8_t* r, const Poly& a, int eta) {
  if (use_avx2()) return avx2::polyeta_pack(r, a, eta);
  if (eta == 2)
    pack_bits<3>(r, a, [](std::int32_t x) { return 2 - x; });
  else
    pack_bits<4>(r, a, [](std::int32_t x) { return 4 - x; });
}
void polyeta_unpack(Poly& r, const std::uint8_t* a, int eta) {
  if (use_avx2()) return avx2::polyeta_unpack(r, a, eta);
  if (eta == 2)
    unpack_bits<3>(r, a, [](std::int32_t x) { return 2 - x; });
  else
    unpack_bits<4>(r, a, [](std::int32_t x) { return 4 - x; });
}

void polyz_pack(std::uint8_t* r, const Poly& a) {
  if (use_avx2()) return avx2::polyz_pack(r, a);
  pack_bits<20>(r, a, [](std::int32_t x) { return kGamma1 - x; });
}
void polyz_unpack(Poly& r, const std::uint8_t* a) {
  if (use_avx2()) return avx2::polyz_unpack(r, a);
  unpack_bits<20>(r, a, [](std::int32_t x) { return kGamma1 - x; });
}

void polyw1_pack(std::uint8_t* r, const Poly& a) {
  if (use_avx2()) return avx2::polyw1_pack(r, a);
  pack_bits<4>(r, a, [](std::int32_t x) { return x; });
}

void pack_hint(std::uint8_t* r, const Poly* h, int k, int omega) {
  // The layout is omega position bytes followed by k running counts. Positions are listed
  // polynomial by polynomial in ascending order, and memset zero-fills the unused ones. With k = 2
  // and omega = 4, nonzeros at (0,3), (0,7) and (1,1) give 3 7 1 0 | 2 3.
  std::memset(r, 0, static_cast<std::size_t>(omega + k));
  int n = 0;
  for (int i = 0; i < k; ++i) {
    for (int j = 0; j < kN; ++j)
      if (h[i].c[j] != 0) r[n++] = static_cast<std::uint8_t>(j);
    r[omega + i] = static_cast<std::uint8_t>(n);
  }
}

bool unpack_hint(Poly* h, int k, int omega, const std::uint8_t* r) {
  int n = 0;
  for (int i = 0; i < k; ++i) {
    for (auto& x : h[i].c) x = 0;
    const int end = r[omega + i];
    // Counts must not decrease and must stay within omega; positions inside a polynomial must
    // strictly increase; unused position bytes must be zero. These rules allow only one encoding
    // per hint. On false, h may already be partly written.
    if (end < n || end > omega) return false;
    for (int j = n; j < end; ++j) {
      if (j > n && r[j] <= r[j - 1]) return false;
      h[i].c[r[j]] = 1;
    }
    n = end;
  }
  for (int j = n; j < omega; ++j)
    if (r[j] != 0) return false;
  return true;
}

void poly_uniform(Poly& a, const std::uint8_t seed[kSeedBytes], std::uint16_t nonce) {
  // 768 bytes, rounded up to whole blocks, is one 3-byte candidate per coefficient. Because the
  // rate is a multiple of 3, no candidate straddles a block, for the first blocks or for each
  // refill.
  constexpr std::size_t kBlocks = (768 + Shake128::kRate - 1) / Shake128::kRate;
  static_assert(Shake128::kRate % 3 == 0, "a block holds whole 3-byte candidates");
  std::uint8_t buf[kBlocks * Shake128::kRate];
  Shake128 h;
  absorb_seed_nonce(h, seed, kSeedBytes, nonce);
  h.squeeze_blocks(buf, kBlocks);
  std::size_t ctr = rej_uniform(a.c, kN, buf, sizeof buf);
  // Each extra block is passed with its own length, and rej_uniform stops once kN coefficients are
  // filled.
  while (ctr < static_cast<std::size_t>(kN)) {
    h.squeeze_blocks(buf, 1);
    ctr += rej_uniform(a.c + ctr, kN - ctr, buf, Shake128::kRate);
  }
}

void poly_uniform_eta(Poly& a, const std::uint8_t seed[kCrhBytes], std::uint16_t nonce, int eta) {
  constexpr std::size_t kMaxBlocks = (227 + Shake256::kRate - 1) / Shake256::kRate;
  // eta 2 squeezes fewer initial blocks, but the buffer is sized for the eta 4 case.
  const std::size_t blocks = eta == 2 ? (136 + Shake256::kRate - 1) / Shake256::kRate : kMaxBlocks;
  std::uint8_t buf[kMaxBlocks * Shake256::kRate];
  Shake256 h;
  absorb_seed_nonce(h, seed, kCrhBytes, nonce);
  h.squeeze_blocks(buf, blocks);
  std::size_t ctr = rej_eta(a.c, kN, buf, blocks * Shake256::kRate, eta);
  while (ctr < static_cast<std::size_t>(kN)) {
    h.squeeze_blocks(buf, 1);
    ctr += rej_eta(a.c + ctr, kN - ctr, buf, Shake256::kRate, eta);
  }
  // The buffer held secret samples. poly_uniform leaves its buffer as it is.
  wipe(buf, sizeof buf);
}

void poly_uniform_gamma1(Poly& a, const std::uint8_t seed[kCrhBytes], std::uint16_t nonce) {
  // There is no rejection: the first kPolyZBytes squeezed bytes decode directly into 20-bit
  // fields.
  constexpr std::size_t kBlocks = (kPolyZBytes + Shake256::kRate - 1) / Shake256::kRate;
  std::uint8_t buf[kBlocks * Shake256::kRate];
  Shake256 h;
  absorb_seed_nonce(h, seed, kCrhBytes, nonce);
  h.squeeze_blocks(buf, kBlocks);
  polyz_unpack(a, buf);
  wipe(buf, sizeof buf);
}

namespace {

// Four sponges started on seed || nonce[j] (nonce little-endian).
void start_x4(KeccakX4& st, std::size_t rate, const std::uint8_t* seed, std::size_t seedlen,
              const std::uint16_t nonce[4]) {
  const std::uint64_t suffix[4] = {nonce[0], nonce[1], nonce[2], nonce[3]};
  // Each nonce is a 2-byte little-endian suffix, and 0x1F is the SHAKE domain byte.
  keccak_x4_absorb_seed(st, rate, 0x1F, seed, seedlen, suffix, 2);
}

// With `side`, the fourth lane carries that hash for the first blocks instead of a stream.
void uniform_x4(Poly* const a[4], const std::uint8_t* seed, const std::uint16_t nonce[4],
                LaneHash* side = nullptr) {
  constexpr std::size_t kBlocks = (768 + Shake128::kRate - 1) / Shake128::kRate;
  // With side, lane 3's squeezed bytes are never sampled.
  const int streams = side != nullptr ? 3 : 4;
  KeccakX4 st;
  start_x4(st, Shake128::kRate, seed, kSeedBytes, nonce);
  alignas(32) std::uint8_t buf[4][kBlocks * Shake128::kRate];
  std::uint8_t* out[4] = {buf[0], buf[1], buf[2], buf[3]};
  if (side != nullptr) {
    // Before each initial block, the side hash absorbs one pending block into lane 3; after the
    // squeeze it leaves again. Once pending() reaches zero, the remaining initial blocks squeeze
    // without it.
    side->enter(st, 3);
    for (std::size_t b = 0; b < kBlocks; ++b) {
      std::uint8_t* at[4] = {buf[0] + b * Shake128::kRate, buf[1] + b * Shake128::kRate,
                             buf[2] + b * Shake128::kRate, buf[3] + b * Shake128::kRate};
      const bool rides = side->pending() > 0;
      if (rides) side->absorb_next(st, 3);
      keccak_x4_squeeze_blocks(st, Shake128::kRate, at, 1);
      if (rides) side->leave(st, 3);
    }
  } else {
    keccak_x4_squeeze_blocks(st, Shake128::kRate, out, kBlocks);
  }
  // Lanes without a stream start full, so the refill loop waits only on real streams. A lane that
  // is already full calls rej_uniform with len 0 and adds nothing.
  std::size_t ctr[4] = {kN, kN, kN, kN};
  for (int j = 0; j < streams; ++j) ctr[j] = rej_uniform(a[j]->c, kN, buf[j], sizeof buf[j]);
  while (ctr[0] < kN || ctr[1] < kN || ctr[2] < kN || ctr[3] < kN) {
    keccak_x4_squeeze_blocks(st, Shake128::kRate, out, 1);
    for (int j = 0; j < streams; ++j)
      ctr[j] += rej_uniform(a[j]->c + ctr[j], kN - ctr[j], buf[j], Shake128::kRate);
  }
}

void uniform_eta_x4(Poly* const a[4], const std::uint8_t* seed, const std::uint16_t nonce[4],
                    int eta) {
  constexpr std::size_t kMaxBlocks = (227 + Shake256::kRate - 1) / Shake256::kRate;
  const std::size_t blocks = eta == 2 ? 1 : kMaxBlocks;
  KeccakX4 st;
  start_x4(st, Shake256::kRate, seed, kCrhBytes, nonce);
  alignas(32) std::uint8_t buf[4][kMaxBlocks * Shake256::kRate];
  std::uint8_t* out[4] = {buf[0], buf[1], buf[2], buf[3]};
  keccak_x4_squeeze_blocks(st, Shake256::kRate, out, blocks);
  std::size_t ctr[4];
  for (int j = 0; j < 4; ++j) ctr[j] = rej_eta(a[j]->c, kN, buf[j], blocks * Shake256::kRate, eta);
  while (ctr[0] < kN || ctr[1] < kN || ctr[2] < kN || ctr[3] < kN) {
    keccak_x4_squeeze_blocks(st, Shake256::kRate, out, 1);
    for (int j = 0; j < 4; ++j)
      ctr[j] += rej_eta(a[j]->c + ctr[j], kN - ctr[j], buf[j], Shake256::kRate, eta);
  }
  // Eta samples are secret, so both the sponge state and the buffers are wiped. uniform_x4 wipes
  // neither.
  wipe(&st, sizeof st);
  wipe(buf, sizeof buf);
}

void uniform_gamma1_x4(Poly* const a[4], const std::uint8_t* seed, const std::uint16_t nonce[4]) {
  constexpr std::size_t kBlocks = (kPolyZBytes + Shake256::kRate - 1) / Shake256::kRate;
  KeccakX4 st;
  start_x4(st, Shake256::kRate, seed, kCrhBytes, nonce);
  alignas(32) std::uint8_t buf[4][kBlocks * Shake256::kRate];
  std::uint8_t* out[4] = {buf[0], buf[1], buf[2], buf[3]};
  keccak_x4_squeeze_blocks(st, Shake256::kRate, out, kBlocks);
  for (int j = 0; j < 4; ++j) polyz_unpack(*a[j], buf[j]);
  wipe(&st, sizeof st);
  wipe(buf, sizeof buf);
}

// Runs `one` for each (a[i], nonces[i]), four at a time through `four` on the vector path. A
// final group of two or three still pays off four-wide (the spare lanes fill a scratch
// polynomial); a single leftover runs alone.
template <class Four, class One>
void sample_many(Poly* const* a, const std::uint16_t* nonces, int count, Four&& four, One&& one) {
  int i = 0;
  if (use_avx2()) {
    Wiped<Poly> scratch;
    // A group starts while at least two polynomials remain. With count 7 the groups are 0..3 and
    // 4..6 plus one scratch lane. With count 5, polynomial 4 runs alone through one.
    for (; count - i >= 2; i += 4) {
      Poly* out[4];
      std::uint16_t n[4];
      for (int j = 0; j < 4; ++j) {
        const bool real = i + j < count;
        out[j] = real ? a[i + j] : &scratch.v;
        // Spare lanes reuse the group's first nonce and write only into scratch.
        n[j] = real ? nonces[i + j] : nonces[i];
      }
      four(out, n);
    }
  }
  for (; i < count; ++i) one(*a[i], nonces[i]);
}

}  // namespace

// Reports whether the _many samplers run four-wide.
bool vector_sampling() {
  return use_avx2();
}

void poly_uniform_many(Poly* const* a, const std::uint8_t seed[kSeedBytes],
                       const std::uint16_t* nonces, int count, LaneHash* side) {
  if (use_avx2() && side != nullptr) {
    // Three streams and the hash at a time while the hash has blocks left.
    Wiped<Poly> scratch;
    // Stops when either the polynomials or the side hash's pending blocks run out; whatever is
    // left goes through sample_many. Without AVX2, side is not used here.
    while (count > 0 && side->pending() > 0) {
      const int n = count < 3 ? count : 3;
      Poly* out[4] = {&scratch.v, &scratch.v, &scratch.v, &scratch.v};
      // Spare lanes get the nonce of the first real polynomial and write into scratch.
      std::uint16_t nn[4] = {nonces[0], nonces[0], nonces[0], nonces[0]};
      for (int j = 0; j < n; ++j) {
        out[j] = a[j];
        nn[j] = nonces[j];
      }
      uniform_x4(out, seed, nn, side);
      a += n;
      nonces += n;
      count -= n;
    }
  }
  sample_many(
      a, nonces, count, [&](Poly* const* out, const std::uint16_t* n) { uniform_x4(out, seed, n); },
      [&](Poly& p, std::uint16_t n) { poly_uniform(p, seed, n); });
}

void poly_uniform_eta_many(Poly* const* a, const std::uint8_t seed[kCrhBytes],
                           const std::uint16_t* nonces, int count, int eta) {
  sample_many(
      a, nonces, count,
      [&](Poly* const* out, const std::uint16_t* n) { uniform_eta_x4(out, seed, n, eta); },
      [&](Poly& p, std::uint16_t n) { poly_uniform_eta(p, seed, n, eta); });
}

void poly_uniform_gamma1_many(Poly* const* a, const std::uint8_t seed[kCrhBytes],
                              const std::uint16_t* nonces, int count) {
  sample_many(
      a, nonces, count,
      [&](Poly* const* out, const std::uint16_t* n) { uniform_gamma1_x4(out, seed, n); },
      [&](Poly& p, std::uint16_t n) { poly_uniform_gamma1(p, seed, n); });
}

void poly_challenge(Poly& c, const std::uint8_t seed[kSeedBytes], int tau) {
  std::uint8_t buf[Shake256::kRate];
  Shake256 h;
  h.absorb(seed, kSeedBytes);
  h.finalize();
  h.squeeze_blocks(buf, 1);

  std::uint64_t signs = 0;
  // The first 8 bytes form 64 little-endian sign bits, and sampling positions start after them.
  for (int i = 0; i < 8; ++i) signs |= static_cast<std::uint64_t>(buf[i]) << (8 * i);
  std::size_t pos = 8;

  for (auto& x : c.c) x = 0;
  // For each i from kN - tau upward, a byte b <= i is drawn by rejection. c[b] moves to i and c[b]
  // becomes ±1, so exactly tau coefficients end up nonzero. When b == i, c[i] is simply set to ±1.
  for (int i = kN - tau; i < kN; ++i) {
    int b;
    do {
      if (pos >= Shake256::kRate) {
        h.squeeze_blocks(buf, 1);
        pos = 0;
      }
      b = buf[pos++];
    } while (b > i);
    c.c[i] = c.c[b];
    // Sign bits are used lowest first: a 1 gives -1 and a 0 gives +1.
    c.c[b] = 1 - 2 * static_cast<std::int32_t>(signs & 1);
    signs >>= 1;
  }
}

}  // namespace quvar::pq::dil
