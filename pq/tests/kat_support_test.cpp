/*
 * Checks the test-support pieces that the known-answer runs rest on. It covers the AES-256 CTR
 * generator: its first output, re-keying on every call, state save and restore, personalization,
 * and its use as the installed random source. It also covers the Printout text format, record
 * splitting and the SHA-256 helper. Finally, kem_printout is driven by a toy KEM whose operations
 * log each random draw. The generator tests compare against a fixed check value and against fresh
 * generators seeded the same way, so a change to the update order shows up.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kat_drbg.hpp"
#include "kat_printout.hpp"
#include "quvar/pq/oqs.hpp"

namespace quvar::pq::kat {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reuses Printout's uppercase hex so that expected strings match record text exactly. A field
// named "x" prints as "x = ", then the digits, then a newline, so the substring drops 4 leading
// characters and 1 trailing character. For example, 48 bytes give 101 characters, and the 96
// digits between are kept.
std::string hex(const Bytes& b) {
  Printout p;
  p.field("x", b);
  return p.text().substr(4, p.text().size() - 5);
}

TEST(CtrDrbg, FirstDrawMatchesPublishedCheckValue) {
  const auto entropy = kat_entropy();
  CtrDrbg d(entropy.data());
  Bytes out(48);
  ASSERT_TRUE(d.randombytes(out.data(), out.size()));
  EXPECT_EQ(hex(out),
            "061550234D158C5EC95595FE04EF7A25767F2E24CC2BC479D09D86DC9ABCFDE7"
            "056A8C266F9EF97ED08541DBD2E1FFA1");
  // init leaves the counter at 1 and each randombytes call adds one, so a single draw gives 2.
  EXPECT_EQ(d.counter(), 2u);
}

// Every call re-keys, so the stream depends on the request sizes: only the first call's bytes
// agree between one 64-byte request and two 32-byte requests.
TEST(CtrDrbg, StreamDependsOnRequestSplit) {
  const auto entropy = kat_entropy();
  CtrDrbg one(entropy.data()), two(entropy.data());
  Bytes a(64), b(64);
  one.randombytes(a.data(), 64);
  two.randombytes(b.data(), 32);
  two.randombytes(b.data() + 32, 32);
  EXPECT_TRUE(std::equal(a.begin(), a.begin() + 32, b.begin()));
  EXPECT_FALSE(std::equal(a.begin() + 32, a.end(), b.begin() + 32));

  // A zero-length request still re-keys.
  CtrDrbg three(entropy.data()), four(entropy.data());
  Bytes c(16), d(16);
  three.randombytes(nullptr, 0);
  three.randombytes(c.data(), 16);
  four.randombytes(d.data(), 16);
  // The empty call on three still advances V and re-keys, so its 16 bytes come from a later state
  // than the first draw of four.
  EXPECT_NE(c, d);
}

TEST(CtrDrbg, SaveRestoreAndPersonalization) {
  const auto entropy = kat_entropy();
  CtrDrbg d(entropy.data());
  Bytes first(20), again(20);
  // State is held by value, so restoring it rewinds key, V and counter to before the draw.
  const CtrDrbg::State s = d.save();
  d.randombytes(first.data(), 20);
  d.restore(s);
  d.randombytes(again.data(), 20);
  EXPECT_EQ(first, again);

  std::uint8_t pers[48] = {};
  CtrDrbg zero_pers(entropy.data(), pers);
  d.restore(s);
  zero_pers.randombytes(first.data(), 20);
  EXPECT_EQ(first, again);  // an all-zero personalization changes nothing
  // Changing only the last personalization byte changes the last seed byte, which after the first
  // update gives a different key and V.
  pers[47] = 1;
  CtrDrbg other(entropy.data(), pers);
  other.randombytes(first.data(), 20);
  EXPECT_NE(first, again);
}

TEST(CtrDrbg, DrivesThePqRandomSourceWhileInstalled) {
  const auto entropy = kat_entropy();
  CtrDrbg ref(entropy.data());
  Bytes want(48);
  ref.randombytes(want.data(), 48);

  CtrDrbg d(entropy.data());
  Bytes got(48);
  {
    ScopedRandomSource guard(d);
    // random_bytes is routed to CtrDrbg::source with d as context, so this is d's first draw and
    // must equal ref's first 48 bytes.
    ASSERT_TRUE(random_bytes(got.data(), got.size()));
  }
  EXPECT_EQ(got, want);
  // The OS source is back: a second draw does not follow the generator.
  ASSERT_TRUE(random_bytes(got.data(), got.size()));
  Bytes next(48);
  ref.randombytes(next.data(), 48);
  EXPECT_NE(got, next);
  // d moved only for the draw made while the guard was installed: init gives 1, one draw gives 2.
  EXPECT_EQ(d.counter(), 2u);
}

TEST(Printout, FormatsRecordsFieldsAndSeparators) {
  Printout p;
  p.begin_record();
  p.field("count", std::size_t{0});
  const Bytes v = {0x00, 0xAB, 0x0F, 0xF0};
  p.field("seed", v);
  p.begin_record();
  p.field("count", std::size_t{1});
  p.field("mlen", std::size_t{3300});
  // begin_record adds the blank separator line only before the second and later records, so the
  // text ends with a single newline.
  EXPECT_EQ(p.text(), "count = 0\nseed = 00AB0FF0\n\ncount = 1\nmlen = 3300\n");

  EXPECT_EQ(record_count(p.text()), 2u);
  EXPECT_EQ(record(p.text(), 0), "count = 0\nseed = 00AB0FF0\n");
  EXPECT_EQ(record(p.text(), 1), "count = 1\nmlen = 3300\n");
  // An index past the last record gives an empty string, and an empty printout has no records.
  EXPECT_EQ(record(p.text(), 2), "");
  EXPECT_EQ(record_count(""), 0u);
}

TEST(Printout, Sha256HexOfText) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// A toy KEM whose operations record the draws, to pin how the driver uses the generator.
struct Trace {
  std::vector<std::size_t> sizes;
};
// Holds the sizes of successful random_bytes draws in call order; the toy functions reach it as a
// global because their signatures take no context.
Trace g_trace;

int toy_keypair(std::uint8_t* pk, std::uint8_t* sk) {
  std::uint8_t d[32], z[32];
  if (!random_bytes(d, 32) || !random_bytes(z, 32)) return kExternalLibError;
  g_trace.sizes.push_back(32);
  g_trace.sizes.push_back(32);
  // Only the first 4 bytes of each draw are written out, matching the 4-byte sizes given to the
  // toy Kem.
  std::copy(d, d + 4, pk);
  std::copy(z, z + 4, sk);
  return kSuccess;
}
int toy_encaps(std::uint8_t* ct, std::uint8_t* ss, const std::uint8_t* pk) {
  std::uint8_t m[32];
  if (!random_bytes(m, 32)) return kExternalLibError;
  g_trace.sizes.push_back(32);
  for (int i = 0; i < 4; ++i) ct[i] = ss[i] = static_cast<std::uint8_t>(m[i] ^ pk[i]);
  return kSuccess;
}
int toy_decaps(std::uint8_t* ss, const std::uint8_t* ct, const std::uint8_t*) {
  std::copy(ct, ct + 4, ss);
  return kSuccess;
}

TEST(KemPrintout, FollowsTheKnownAnswerDrivingAndChecksDecapsulation) {
  Kem toy{"toy", 4, 4, 4, 4, &toy_keypair, &toy_encaps, &toy_decaps};
  g_trace = {};
  const KatRun run = kem_printout(toy, 3);
  EXPECT_EQ(run.error, "");
  // Three records, each with two keypair draws and one encaps draw, give nine 32-byte draws. The
  // 48-byte seeds are not logged because kem_printout takes them from its CtrDrbg directly, not
  // through random_bytes.
  EXPECT_EQ(g_trace.sizes, (std::vector<std::size_t>{32, 32, 32, 32, 32, 32, 32, 32, 32}));
  ASSERT_EQ(record_count(run.text), 3u);
  EXPECT_EQ(run.text.back(), '\n');
  EXPECT_NE(run.text.substr(run.text.size() - 2), "\n\n");

  // Record 0: the seed is the check value; pk/sk are the first bytes of d and z drawn from the
  // generator re-seeded with that seed.
  const auto entropy = kat_entropy();
  CtrDrbg outer(entropy.data());
  Bytes seed(48);
  outer.randombytes(seed.data(), 48);
  // kem_printout re-inits its generator with the record seed before keypair, so a generator seeded
  // the same way reproduces d and z.
  CtrDrbg inner(seed.data());
  Bytes d(32), z(32);
  inner.randombytes(d.data(), 32);
  inner.randombytes(z.data(), 32);
  const std::string r0 = record(run.text, 0);
  EXPECT_EQ(r0.substr(0, r0.find("pk")),
            "count = 0\nseed = " + hex(seed) + "\n");
  EXPECT_NE(r0.find("pk = " + hex(Bytes(d.begin(), d.begin() + 4)) + "\n"), std::string::npos);
  EXPECT_NE(r0.find("sk = " + hex(Bytes(z.begin(), z.begin() + 4)) + "\n"), std::string::npos);

  // Record 1's seed continues the outer stream.
  outer.randombytes(seed.data(), 48);
  // The first 80 characters hold the 17-character "count = 1\nseed = " prefix and the first 63 hex
  // digits of the seed.
  EXPECT_EQ(record(run.text, 1).substr(0, 80), ("count = 1\nseed = " + hex(seed) + "\n").substr(0, 80));
}

int bad_decaps(std::uint8_t* ss, const std::uint8_t*, const std::uint8_t*) {
  std::fill(ss, ss + 4, 0);
  return kSuccess;
}

TEST(KemPrintout, ReportsADecapsulationMismatch) {
  Kem toy{"toy", 4, 4, 4, 4, &toy_keypair, &toy_encaps, &bad_decaps};
  const KatRun run = kem_printout(toy, 2);
  // kem_printout stops at the first record whose two secrets differ, so the error names count 0
  // and the second record is never run.
  EXPECT_EQ(run.error, "decapsulated secret differs at count 0");
}

}  // namespace
}  // namespace quvar::pq::kat
