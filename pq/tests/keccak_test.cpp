/*
 * Cross-checks the SHA3-256, SHA3-512, SHAKE128 and SHAKE256 functions and the Keccak sponge
 * against OpenSSL's EVP digests. Inputs come from a seeded xorshift generator, so every case is
 * repeatable. Each variant is described by its OpenSSL factory, its rate in bytes, its padding
 * domain byte and its output length. The tests cover every input length up to 600, uneven absorb
 * splits, squeezes in odd pieces mixed with whole blocks, forking by copy, reset, and the bare
 * permutation.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <vector>

#include "quvar/pq/keccak.hpp"

namespace quvar::pq {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Xorshift32 with shifts 13, 17 and 5, keeping the low byte of each state. A salt of 0 would start
// the state at 0, which xorshift never leaves, giving all-zero bytes.
Bytes pattern(std::size_t n, std::uint32_t salt = 1) {
  Bytes b(n);
  std::uint32_t x = 0x9E3779B9u * salt;
  for (auto& v : b) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    v = static_cast<std::uint8_t>(x);
  }
  return b;
}

Bytes openssl_digest(const EVP_MD* md, const Bytes& in, std::size_t outlen) {
  Bytes out(outlen);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EXPECT_EQ(EVP_DigestInit_ex(ctx, md, nullptr), 1);
  EXPECT_EQ(EVP_DigestUpdate(ctx, in.data(), in.size()), 1);
  // XOFs have no fixed size and take the requested length at finalization; fixed digests report
  // their own length, which is checked against outlen.
  if (EVP_MD_get_flags(md) & EVP_MD_FLAG_XOF) {
    EXPECT_EQ(EVP_DigestFinalXOF(ctx, out.data(), outlen), 1);
  } else {
    unsigned int len = 0;
    EXPECT_EQ(EVP_DigestFinal_ex(ctx, out.data(), &len), 1);
    EXPECT_EQ(len, outlen);
  }
  EVP_MD_CTX_free(ctx);
  return out;
}

struct Variant {
  const char* name;
  const EVP_MD* (*md)();
  std::size_t rate;
  std::uint8_t domain;
  std::size_t outlen;
};

// 0x06 and 0x1F are the SHA-3 and SHAKE domain bytes. The 500-byte SHAKE outputs span several
// squeeze blocks at either rate.
const Variant kVariants[] = {
    {"SHA3-256", &EVP_sha3_256, 136, 0x06, 32},
    {"SHA3-512", &EVP_sha3_512, 72, 0x06, 64},
    {"SHAKE128", &EVP_shake128, 168, 0x1F, 500},
    {"SHAKE256", &EVP_shake256, 136, 0x1F, 500},
};

// Every input length across several block boundaries, one-shot and through the sponge.
TEST(Keccak, MatchesOpenSslForEveryLengthUpTo600) {
  for (const Variant& v : kVariants) {
    // Lengths 0 to 600 cross each rate boundary at least three times: for example, 168, 336 and
    // 504 for SHAKE128.
    for (std::size_t n = 0; n <= 600; ++n) {
      const Bytes in = pattern(n, static_cast<std::uint32_t>(n + 1));
      const Bytes want = openssl_digest(v.md(), in, v.outlen);
      Bytes got(v.outlen);
      const std::string what = std::string(v.name) + " n=" + std::to_string(n);
      // Rate 136 is shared by SHA3-256 and SHAKE256, so the domain byte tells them apart, and
      // SHAKE256 falls through to the last branch.
      if (v.rate == 136 && v.domain == 0x06) {
        sha3_256(got.data(), in.data(), n);
      } else if (v.rate == 72) {
        sha3_512(got.data(), in.data(), n);
      } else if (v.rate == 168) {
        shake128(got.data(), got.size(), in.data(), n);
      } else {
        shake256(got.data(), got.size(), in.data(), n);
      }
      ASSERT_EQ(got, want) << what;
    }
  }
}

// Absorbing in pieces must equal absorbing at once, whatever the split points.
TEST(Keccak, SplitAbsorbEqualsOneAbsorb) {
  const Bytes in = pattern(1000, 7);
  // Each row sums to 1000 and places cuts just before, on and after the block sizes 72, 136 and
  // 168, including empty pieces.
  const std::size_t splits[][3] = {{0, 0, 1000},  {1, 7, 992},   {135, 1, 864}, {136, 136, 728},
                                   {137, 200, 663}, {71, 73, 856}, {167, 169, 664}, {8, 16, 976},
                                   {3, 500, 497}};
  for (const Variant& v : kVariants) {
    const Bytes want = openssl_digest(v.md(), in, v.outlen);
    for (const auto& s : splits) {
      Keccak k(v.rate, v.domain);
      std::size_t off = 0;
      for (std::size_t part : s) {
        k.absorb(in.data() + off, part);
        off += part;
      }
      ASSERT_EQ(off, in.size());
      Bytes got(v.outlen);
      k.squeeze(got.data(), got.size());
      EXPECT_EQ(got, want) << v.name << " split " << s[0] << "/" << s[1];
    }
  }
}

// Squeezing in odd pieces, and mixing whole-block squeezes in, yields one continuous stream.
TEST(Keccak, SqueezeInPiecesEqualsOneLongSqueeze) {
  const Bytes in = pattern(33, 3);
  for (const Variant& v : kVariants) {
    if (v.domain != 0x1F) continue;
    // The total ends 13 bytes into an eighth block, so both read patterns finish on a partial
    // block.
    const std::size_t total = 7 * v.rate + 13;
    const Bytes want = openssl_digest(v.md(), in, total);

    Keccak odd(v.rate, v.domain);
    odd.absorb(in);
    Bytes got(total);
    std::size_t off = 0;
    // Steps run 1, 4, 13, 40, 121, 364, 1093, with the last one clipped. For SHAKE256 the total is
    // 965 bytes, so the final take is 965 - 543 = 422.
    for (std::size_t step = 1; off < total; step = step * 3 + 1) {
      const std::size_t take = std::min(step, total - off);
      odd.squeeze(got.data() + off, take);
      off += take;
    }
    EXPECT_EQ(got, want) << v.name << " odd pieces";

    Keccak blocks(v.rate, v.domain);
    blocks.absorb(in);
    blocks.finalize();
    Bytes got2(total);
    // The offsets add up piece by piece: 2 blocks, then 5 bytes, then 3 blocks ending at 5r+5,
    // then r-5 bytes back to 6r, then 1 block to 7r, then 13 bytes to the total.
    blocks.squeeze_blocks(got2.data(), 2);
    blocks.squeeze(got2.data() + 2 * v.rate, 5);                     // leaves a partial block
    blocks.squeeze_blocks(got2.data() + 2 * v.rate + 5, 3);          // must continue in order
    blocks.squeeze(got2.data() + 5 * v.rate + 5, v.rate - 5);        // back to a block boundary
    blocks.squeeze_blocks(got2.data() + 6 * v.rate, 1);
    blocks.squeeze(got2.data() + 7 * v.rate, 13);
    EXPECT_EQ(got2, want) << v.name << " blocks";
  }
}

TEST(Keccak, ResetAndCopyGiveIndependentSponges) {
  const Bytes a = pattern(50, 1), b = pattern(200, 2);
  Shake256 s;
  s.absorb(a);
  Shake256 copy = s;  // a fork of the absorbed prefix
  s.absorb(b);
  Bytes out1(64), out2(64);
  s.squeeze(out1.data(), 64);
  copy.squeeze(out2.data(), 64);
  Bytes ab = a;
  ab.insert(ab.end(), b.begin(), b.end());
  EXPECT_EQ(out1, openssl_digest(EVP_shake256(), ab, 64));
  EXPECT_EQ(out2, openssl_digest(EVP_shake256(), a, 64));

  // After reset, s must act as freshly constructed, with nothing of a or b left in the state.
  s.reset();
  s.absorb(b);
  s.squeeze(out1.data(), 64);
  EXPECT_EQ(out1, openssl_digest(EVP_shake256(), b, 64));
}

// Keccak-f[1600] applied to the all-zero state (first lane of the published intermediate value).
TEST(Keccak, PermutationOfZeroState) {
  std::uint64_t s[25] = {};
  keccak_f1600(s);
  EXPECT_EQ(s[0], 0xF1258F7940E1DDE7ULL);
  EXPECT_EQ(s[24], 0xEAF1FF7B5CECA249ULL);
}

}  // namespace
}  // namespace quvar::pq
