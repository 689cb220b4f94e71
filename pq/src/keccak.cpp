/*
 * Implements the Keccak sponge and the hashes built on it. Bytes map onto the 25 64-bit lanes
 * little-endian whatever the host order, so outputs match on big-endian machines. A Keccak object
 * absorbs whole blocks, buffers a partial one, pads in finalize and then squeezes; pos_ is the
 * byte offset in the current block in both phases. LaneHash feeds one input's blocks into a spare
 * lane of four-way permutations that a caller runs, then finishes the rest alone. The one-shot
 * SHA3 and SHAKE functions wrap a single Keccak object.
 */
#include "quvar/pq/keccak.hpp"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>

#include "cpu_dispatch.hpp"
#include "keccak4x.hpp"
#include "keccak_rounds.hpp"
#include "wipe.hpp"

namespace quvar::pq {
namespace {

constexpr bool kLittleEndian = std::endian::native == std::endian::little;

inline std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v;
  if constexpr (kLittleEndian) {
    std::memcpy(&v, p, 8);
  } else {
    v = 0;
    // Reads from the last byte down, so p[0] ends up in the lowest bits, as on the little-endian
    // path.
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  }
  return v;
}

inline void store64(std::uint8_t* p, std::uint64_t v) {
  if constexpr (kLittleEndian) {
    std::memcpy(p, &v, 8);
  } else {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
}

// Byte i of the state in the lane order of the standard (lane i/8, little-endian within a lane).
inline void xor_byte(std::uint64_t* s, std::size_t i, std::uint8_t b) {
  s[i / 8] ^= static_cast<std::uint64_t>(b) << (8 * (i % 8));
}
inline std::uint8_t get_byte(const std::uint64_t* s, std::size_t i) {
  return static_cast<std::uint8_t>(s[i / 8] >> (8 * (i % 8)));
}

void xor_bytes(std::uint64_t* s, std::size_t pos, const std::uint8_t* in, std::size_t n) {
  // Lane-wise where aligned to a lane, byte-wise for the ragged ends.
  while (n > 0 && pos % 8 != 0) {
    xor_byte(s, pos++, *in++);
    --n;
  }
  while (n >= 8) {
    s[pos / 8] ^= load64(in);
    pos += 8;
    in += 8;
    n -= 8;
  }
  while (n > 0) {
    xor_byte(s, pos++, *in++);
    --n;
  }
}

void extract_bytes(const std::uint64_t* s, std::size_t pos, std::uint8_t* out, std::size_t n) {
  while (n > 0 && pos % 8 != 0) {
    *out++ = get_byte(s, pos++);
    --n;
  }
  while (n >= 8) {
    store64(out, s[pos / 8]);
    pos += 8;
    out += 8;
    n -= 8;
  }
  while (n > 0) {
    *out++ = get_byte(s, pos++);
    --n;
  }
}

}  // namespace

void keccak_f1600(std::uint64_t state[25]) {
  // Both paths compute the same permutation.
  if (use_avx2()) return keccak_f1600_bmi(state);
  keccak_f1600_rounds(state);
}

Keccak::Keccak(std::size_t rate, std::uint8_t domain)
    : s_{}, rate_(rate), pos_(0), domain_(domain), squeezing_(false) {
  // A rate below 200 bytes leaves some capacity, and a multiple of 8 lets absorb and LaneHash work
  // in whole lanes; SHA3-256, for example, uses 136 bytes, which is 17 lanes.
  assert(rate > 0 && rate < 200 && rate % 8 == 0);
}

Keccak::~Keccak() { wipe(s_, sizeof s_); }

void Keccak::reset() {
  wipe(s_, sizeof s_);
  pos_ = 0;
  squeezing_ = false;
}

void Keccak::absorb(const std::uint8_t* in, std::size_t n) {
  assert(!squeezing_);
  if (n == 0) return;
  // First tops up a block that an earlier call left partly filled; it is permuted only once it is
  // full, so split input hashes like one call.
  if (pos_ > 0) {
    const std::size_t take = std::min(n, rate_ - pos_);
    xor_bytes(s_, pos_, in, take);
    pos_ += take;
    in += take;
    n -= take;
    if (pos_ < rate_) return;
    keccak_f1600(s_);
    pos_ = 0;
  }
  const std::size_t lanes = rate_ / 8;
  // Whole blocks are XORed straight from the input without buffering.
  while (n >= rate_) {
    if constexpr (kLittleEndian) {
      for (std::size_t i = 0; i < lanes; ++i) s_[i] ^= load64(in + 8 * i);
    } else {
      xor_bytes(s_, 0, in, rate_);
    }
    keccak_f1600(s_);
    in += rate_;
    n -= rate_;
  }
  if (n > 0) {
    xor_bytes(s_, 0, in, n);
    pos_ = n;
  }
}

void Keccak::finalize() {
  if (squeezing_) return;
  // pos_ is always below rate_ here, since absorb permutes a full block; when pos_ is rate_ - 1
  // both XORs hit one byte, which then holds domain ^ 0x80.
  xor_byte(s_, pos_, domain_);
  xor_byte(s_, rate_ - 1, 0x80);
  squeezing_ = true;
  pos_ = rate_;  // nothing buffered: the next output starts with a permutation
}

void Keccak::squeeze(std::uint8_t* out, std::size_t n) {
  if (!squeezing_) finalize();
  while (n > 0) {
    // Permutes only once the current block is used up, so consecutive squeeze calls continue a
    // single stream.
    if (pos_ == rate_) {
      keccak_f1600(s_);
      pos_ = 0;
    }
    const std::size_t take = std::min(n, rate_ - pos_);
    extract_bytes(s_, pos_, out, take);
    pos_ += take;
    out += take;
    n -= take;
  }
}

void Keccak::squeeze_blocks(std::uint8_t* out, std::size_t nblocks) {
  if (!squeezing_) finalize();
  if (pos_ != rate_) {
    // A partial block is still buffered: keep the stream in order.
    squeeze(out, nblocks * rate_);
    return;
  }
  for (std::size_t b = 0; b < nblocks; ++b) {
    keccak_f1600(s_);
    extract_bytes(s_, 0, out, rate_);
    out += rate_;
  }
}

LaneHash::LaneHash(std::size_t rate, std::uint8_t domain, const std::uint8_t* in, std::size_t len)
    : in_(in), len_(len), rate_(rate), blocks_(len / rate + 1), domain_(domain) {}

// Block done_ of the padded input, as lanes.
void LaneHash::next_block(std::uint64_t block[25]) {
  const std::size_t lanes = rate_ / 8;
  const std::size_t at = done_ * rate_;
  // Every block but the last is read directly from the input.
  if (done_ + 1 < blocks_) {
    for (std::size_t i = 0; i < lanes; ++i) block[i] = load64(in_ + at + 8 * i);
    return;
  }
  // The last block holds the len_ - at tail bytes, from 0 up to rate - 1, then the domain byte and
  // the final 0x80.
  std::uint64_t last[25] = {};
  xor_bytes(last, 0, in_ + at, len_ - at);
  xor_byte(last, len_ - at, domain_);
  xor_byte(last, rate_ - 1, 0x80);
  std::memcpy(block, last, lanes * 8);
}

void LaneHash::enter(KeccakX4& k, int j) const {
  for (int i = 0; i < 25; ++i) k.s[4 * i + j] = s_[i];
}

void LaneHash::leave(const KeccakX4& k, int j) {
  for (int i = 0; i < 25; ++i) s_[i] = k.s[4 * i + j];
}

void LaneHash::absorb_next(KeccakX4& k, int j) {
  assert(pending() > 0);
  std::uint64_t block[25];
  next_block(block);
  // Only lane j changes; the caller then runs the four-way permutation.
  for (std::size_t i = 0; i < rate_ / 8; ++i) k.s[4 * i + j] ^= block[i];
  ++done_;
}

void LaneHash::finish(std::uint8_t* out, std::size_t n) {
  assert(n <= rate_);
  std::uint64_t block[25];
  // Absorbs and permutes serially the blocks that no four-way permutation carried.
  while (pending() > 0) {
    next_block(block);
    for (std::size_t i = 0; i < rate_ / 8; ++i) s_[i] ^= block[i];
    keccak_f1600(s_);
    ++done_;
  }
  // Output comes from the first squeezed block only, so n is capped at rate.
  extract_bytes(s_, 0, out, n);
}

void sha3_256(std::uint8_t out[32], const std::uint8_t* in, std::size_t n) {
  // Rate 136 and domain byte 0x06 give SHA3-256; SHA3-512 below uses rate 72.
  Keccak k(136, 0x06);
  k.absorb(in, n);
  k.squeeze(out, 32);
}

void sha3_512(std::uint8_t out[64], const std::uint8_t* in, std::size_t n) {
  Keccak k(72, 0x06);
  k.absorb(in, n);
  k.squeeze(out, 64);
}

void shake128(std::uint8_t* out, std::size_t outlen, const std::uint8_t* in, std::size_t n) {
  Shake128 k;
  k.absorb(in, n);
  k.squeeze(out, outlen);
}

void shake256(std::uint8_t* out, std::size_t outlen, const std::uint8_t* in, std::size_t n) {
  Shake256 k;
  k.absorb(in, n);
  k.squeeze(out, outlen);
}

}  // namespace quvar::pq
