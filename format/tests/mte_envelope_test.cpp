/*
 * Tests the envelope that splits a ciphertext into sections. An envelope is a 43-byte front with a
 * magic, header bytes, the section count, the policy byte and a binding digest, then one 36-byte
 * table entry per section, then the sections. Each table entry holds a big-endian length and the
 * SHA3-256 of one stored section. Sections are cut in order from the ciphertext and stored in the
 * order derive_section_map gives for the seed. open_mte_envelope takes the same seed and key
 * fingerprint to check the envelope and put the bytes back together. Known answers fix the map,
 * the binding digest and one whole envelope, while the other tests cover the layout, round trips
 * and the error kind for each tested defect.
 */
#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <string>

#include "container_fixture.hpp"
#include "container_sha3.hpp"
#include "quvar/common/hex.hpp"
#include "quvar/format/mte_envelope.hpp"

namespace quvar::format {
namespace {

using crypto::CryptoError;
using testing::kSeed;
using testing::seq32;

// Byte i is (i*7+3) mod 256, giving 3, 10, 17 for i = 0..2. Because 7 is odd, the first 256 bytes
// are all distinct, so reordering any two non-empty sections of a shorter buffer changes it.
Bytes pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return b;
}

// Key fingerprint used to seal and open; the defect test opens with seq32(0x41) to show that a
// different fingerprint is refused.
const auto kFp = seq32(0x40);

// Reads four bytes at off as a big-endian integer, so 00 00 00 0c gives 12; the caller keeps off+4
// within b.
std::uint32_t be32_at(const Bytes& b, std::size_t off) {
  return std::uint32_t{b[off]} << 24 | std::uint32_t{b[off + 1]} << 16 |
         std::uint32_t{b[off + 2]} << 8 | b[off + 3];
}

// Expected values computed by an independent script (Python hashlib/hmac HKDF and SHA3-256).
TEST(MteSectionMap, KnownAnswersForAFixedSeed) {
  EXPECT_EQ(derive_section_map(kSeed, 1), (SectionMap{0}));
  // Entry k names the cut-order section held at stored position k, which is how the layout test
  // reads map[k].
  EXPECT_EQ(derive_section_map(kSeed, 8), (SectionMap{5, 1, 0, 2, 6, 4, 7, 3}));
  EXPECT_EQ(derive_section_map(kSeed, 64),
            (SectionMap{46, 39, 11, 9,  13, 27, 52, 21, 60, 44, 24, 53, 38, 42, 30, 18,
                        8,  5,  14, 10, 41, 45, 59, 47, 40, 61, 26, 48, 50, 28, 43, 31,
                        1,  58, 32, 15, 12, 33, 0,  17, 34, 29, 35, 23, 54, 36, 62, 2,
                        37, 6,  19, 4,  20, 7,  49, 56, 55, 63, 57, 51, 16, 22, 3,  25}));
}

TEST(MteSectionMap, IsAPermutationAndInvertsForEveryCount) {
  for (std::size_t n = 1; n <= 64; ++n) {
    // The seed changes with n so that each count gets its own map; its byte wraps mod 256 from n =
    // 52 on, where 260 becomes 4.
    const auto seed = seq32(static_cast<std::uint8_t>(n * 5));
    const SectionMap map = derive_section_map(seed, n);
    EXPECT_EQ(derive_section_map(seed, n), map) << "deterministic";
    // Sorting back to 0..n-1 proves that every index appears exactly once.
    SectionMap sorted = map;
    std::sort(sorted.begin(), sorted.end());
    SectionMap identity(n);
    std::iota(identity.begin(), identity.end(), std::size_t{0});
    ASSERT_EQ(sorted, identity) << n;
    const auto inverse = invert_section_map(map);
    // The inverse maps a cut-order index back to the stored position that holds it.
    for (std::size_t k = 0; k < n; ++k) EXPECT_EQ(inverse[map[k]], k);
  }
  EXPECT_NE(derive_section_map(seq32(1), 8), derive_section_map(seq32(2), 8));
}

TEST(MteEnvelope, KnownAnswerEnvelopeAndBindingDigest) {
  EXPECT_EQ(hex_encode(mte_binding_digest(kFp, kSeed)),
            "d57080b9b94a8cfe8f4c8812ecd952bdc67cd470d7107759a5e10c61b8e11792");
  // 100 bytes in 8 sections give 43 + 36*8 + 100 = 431 bytes.
  auto env = seal_mte_envelope(pattern(100), kSeed, kFp, 8, 0);
  ASSERT_TRUE(env.ok());
  EXPECT_EQ(env->size(), 431u);
  EXPECT_EQ(hex_encode(detail::sha3_256(*env)),
            "9965d4bdd052ab1a52c8ed05cc03893b6b4317d9a0af04ce332e71b0ba01fb55");
  // The binding digest takes bytes 9..40, right after the policy byte and before the two
  // table-length bytes.
  EXPECT_EQ(hex_encode(ByteView(*env).subspan(9, 32)),
            "d57080b9b94a8cfe8f4c8812ecd952bdc67cd470d7107759a5e10c61b8e11792");
}

// The front and the cut: lengths per cut-order section, read back through the stored table.
TEST(MteEnvelope, LayoutAndCutIntoSections) {
  struct Case {
    std::size_t len;
    std::uint8_t n;
    std::uint8_t policy;
    std::vector<std::uint32_t> cut;  // section lengths in cut order
  } cases[] = {
      {16, 1, 0, {16}},
      {0, 1, 0, {0}},
      {16, 8, 0, {2, 2, 2, 2, 2, 2, 2, 2}},
      {5, 8, 2, {0, 0, 0, 0, 0, 0, 0, 5}},
      {100, 8, 0, {12, 12, 12, 12, 12, 12, 12, 16}},
      {64, 64, 1, std::vector<std::uint32_t>(64, 1)},
  };
  // Each section gets len/n bytes and the last one also takes the remainder: 100 over 8 is 12
  // each, and 12+4 = 16 for the last; 5 over 8 leaves seven empty sections and one of 5.
  for (const auto& c : cases) {
    const Bytes ct = pattern(c.len);
    auto env = seal_mte_envelope(ct, kSeed, kFp, c.n, c.policy);
    ASSERT_TRUE(env.ok());
    const Bytes& e = *env;
    ASSERT_EQ(e.size(), c.len + 43 + 36u * c.n);
    EXPECT_EQ(as_text(ByteView(e).first(4)), "QMTE");
    EXPECT_EQ(e[4], 1);
    EXPECT_EQ(e[5], 0x02);
    EXPECT_EQ(e[6], 0x00);
    EXPECT_EQ(e[7], c.n);
    EXPECT_EQ(e[8], c.policy);
    // Bytes 41..42 hold the table length big-endian, 288 for 8 sections.
    EXPECT_EQ((std::size_t{e[41]} << 8 | e[42]), 36u * c.n);
    const SectionMap map = derive_section_map(kSeed, c.n);
    // Sections follow the table in stored order, so pos walks them with lengths read from the
    // table, not from the cut.
    std::size_t pos = 43 + 36u * c.n;
    for (std::size_t k = 0; k < c.n; ++k) {
      const std::size_t entry = 43 + 36 * k;
      const std::uint32_t length = be32_at(e, entry);
      EXPECT_EQ(length, c.cut[map[k]]) << "len " << c.len << " stored " << k;
      const ByteView bytes = ByteView(e).subspan(pos, length);
      // The last 32 bytes of the entry are the SHA3-256 of exactly that section's bytes, and empty
      // sections get the digest of zero bytes.
      EXPECT_TRUE(std::equal(e.begin() + entry + 4, e.begin() + entry + 36,
                             detail::sha3_256(bytes).begin()));
      pos += length;
    }
    // The stored lengths account for every byte after the table, with nothing left over.
    EXPECT_EQ(pos, e.size());
    auto back = open_mte_envelope(e, kSeed, kFp);
    ASSERT_TRUE(back.ok()) << c.len;
    EXPECT_EQ(*back, ct);
  }
}

TEST(MteEnvelope, SealRefusesSectionCountsOutsideOneToSixtyFour) {
  // Counts of 0 and above 64 are refused at sealing, and the error kind is
  // MteReconstructionFailed.
  for (std::uint8_t n : {0, 65, 255}) {
    auto r = seal_mte_envelope(pattern(10), kSeed, kFp, n, 0);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), CryptoError::Kind::MteReconstructionFailed);
  }
}

TEST(MteEnvelope, RoundTripsForEveryCount) {
  for (std::size_t n = 1; n <= 64; ++n) {
    // These lengths cover an empty input, fewer bytes than sections, one byte per section and an
    // uneven remainder; for n = 1 the n-1 case repeats the empty one.
    for (std::size_t len : {std::size_t{0}, n - 1, n, 3 * n + 1, std::size_t{1000}}) {
      const Bytes ct = pattern(len);
      auto env = seal_mte_envelope(ct, kSeed, kFp, static_cast<std::uint8_t>(n), 0);
      ASSERT_TRUE(env.ok());
      auto back = open_mte_envelope(*env, kSeed, kFp);
      ASSERT_TRUE(back.ok()) << n << " " << len;
      EXPECT_EQ(*back, ct);
    }
  }
}

// Every defect of an envelope is the one AuthenticationFailed.
TEST(MteEnvelope, OpenRefusesEveryDefectAsAuthenticationFailure) {
  const Bytes good = *seal_mte_envelope(pattern(100), kSeed, kFp, 8, 0);
  // Section bytes start here: 43 + 288 = 331.
  const std::size_t area = 43 + 36 * 8;
  struct Case {
    const char* what;
    std::function<void(Bytes&)> mutate;
    // Seed and fingerprint default to the good values; only the last two cases change them, and
    // they leave the bytes alone.
    std::array<std::uint8_t, 32> seed = kSeed;
    std::array<std::uint8_t, 32> fp = kFp;
  } cases[] = {
      {"empty", [](Bytes& e) { e.clear(); }},
      {"front cut short", [](Bytes& e) { e.resize(42); }},
      {"front only", [](Bytes& e) { e.resize(43); }},
      {"table cut short", [&](Bytes& e) { e.resize(area - 1); }},
      {"last byte missing", [](Bytes& e) { e.pop_back(); }},
      {"byte appended", [](Bytes& e) { e.push_back(0); }},
      {"magic", [](Bytes& e) { e[0] ^= 0x20; }},
      {"version", [](Bytes& e) { e[4] = 2; }},
      {"suite", [](Bytes& e) { e[6] = 0x01; }},
      {"section count 0", [](Bytes& e) { e[7] = 0; }},
      {"section count 65", [](Bytes& e) { e[7] = 65; }},
      {"section count 7", [](Bytes& e) { e[7] = 7; }},
      {"binding digest", [](Bytes& e) { e[9 + 31] ^= 1; }},
      {"table length", [](Bytes& e) { e[42] ^= 4; }},
      {"section length one larger", [](Bytes& e) { e[43 + 3] += 1; }},
      {"section length huge", [](Bytes& e) { e[43] = 0xff; }},
      {"section digest", [](Bytes& e) { e[43 + 36 * 3 + 10] ^= 1; }},
      {"section byte", [&](Bytes& e) { e[area + 50] ^= 0x80; }},
      {"last section byte", [](Bytes& e) { e.back() ^= 1; }},
      {"other seed", [](Bytes&) {}, seq32(1), kFp},
      {"other key fingerprint", [](Bytes&) {}, kSeed, seq32(0x41)},
  };
  for (const auto& c : cases) {
    Bytes e = good;
    c.mutate(e);
    auto r = open_mte_envelope(e, c.seed, c.fp);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error().kind(), CryptoError::Kind::AuthenticationFailed) << c.what;
  }
  // The policy id is not authenticated by the envelope itself.
  Bytes policy = good;
  // Byte 8 is changed to 9 and open still succeeds.
  policy[8] = 9;
  EXPECT_TRUE(open_mte_envelope(policy, kSeed, kFp).ok());
}

// Exchanging two stored sections with their table entries passes every check of the envelope
// but reassembles the bytes in another order; the payload's own tag catches it.
TEST(MteEnvelope, SwappedSectionsPassTheEnvelopeButReorderTheBytes) {
  const Bytes ct = pattern(100);
  Bytes e = *seal_mte_envelope(ct, kSeed, kFp, 8, 0);
  // From the known answer, stored positions 0 and 1 hold cut sections 5 and 1.
  const SectionMap map = derive_section_map(kSeed, 8);
  // Stored positions 0 and 1 hold sections of 12 bytes each (map[0], map[1] are not 7).
  ASSERT_NE(map[0], 7u);
  ASSERT_NE(map[1], 7u);
  // Swaps the first two 36-byte table entries.
  std::swap_ranges(e.begin() + 43, e.begin() + 43 + 36, e.begin() + 43 + 36);
  const std::size_t area = 43 + 36 * 8;
  // Then swaps the first two 12-byte stored sections, so each entry again matches the bytes after
  // it.
  std::swap_ranges(e.begin() + area, e.begin() + area + 12, e.begin() + area + 12);
  auto r = open_mte_envelope(e, kSeed, kFp);
  // Every length and digest checks, but reassembly follows the map derived from the seed, so cut
  // sections 5 and 1 trade places.
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->size(), ct.size());
  // The result differs because pattern bytes below 256 are all distinct.
  EXPECT_NE(*r, ct);
}

}  // namespace
}  // namespace quvar::format
