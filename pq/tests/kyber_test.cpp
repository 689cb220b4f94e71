/*
 * Tests the Kyber code at two levels. The arithmetic tests compare the NTT-based product with a
 * schoolbook negacyclic product and check the NTT round trip's Montgomery factor. They also check
 * the Barrett and Montgomery reductions over their input ranges, and compression and decompression
 * against their rounding formulas. The KEM tests check name lookup and sizes, and the 100-record
 * known-answer printouts against stored records and digests on each selectable path. They further
 * check round trips, secret-key layout and implicit rejection for K of 3 and 4, the exact random
 * draws of key generation and encapsulation, and the error status when the random source fails.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kat_data.hpp"
#include "kat_drbg.hpp"
#include "kat_printout.hpp"
#include "path_scope.hpp"
#include "kyber.hpp"
#include "quvar/pq/keccak.hpp"
#include "quvar/pq/oqs.hpp"

namespace quvar::pq {
namespace {

using Bytes = std::vector<std::uint8_t>;
using kyber::kN;
using kyber::kQ;
using kyber::Poly;

// Maps any int to [0, kQ). C++ % keeps the sign of x, so kQ is added and the result reduced again;
// for example, -1 gives kQ - 1.
int mod_q(int x) { return ((x % kQ) + kQ) % kQ; }

// Linear congruential coefficients in [-bound, bound], taken from the state above its low 8 bits;
// different seeds give different sequences.
Poly random_poly(std::uint32_t seed, int bound) {
  Poly p;
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& c : p.c) {
    x = x * 1103515245u + 12345u;
    c = static_cast<std::int16_t>(static_cast<int>((x >> 8) % (2 * bound + 1)) - bound);
  }
  return p;
}

// Product in Z_q[X]/(X^256 + 1) by schoolbook.
Poly negacyclic_mul(const Poly& a, const Poly& b) {
  std::vector<long> r(kN, 0);
  for (int i = 0; i < kN; ++i) {
    for (int j = 0; j < kN; ++j) {
      const long prod = static_cast<long>(a.c[i]) * b.c[j];
      if (i + j < kN) {
        r[i + j] += prod;
      } else {
        // X^256 = -1 in this ring, so a term of degree i + j >= 256 wraps to degree i + j - 256
        // with its sign flipped.
        r[i + j - kN] -= prod;
      }
    }
  }
  Poly out;
  // r[i] % kQ keeps the sign of r[i], so mod_q brings it into [0, kQ) before narrowing to int16.
  for (int i = 0; i < kN; ++i) out.c[i] = static_cast<std::int16_t>(mod_q(static_cast<int>(r[i] % kQ)));
  return out;
}

TEST(KyberArithmetic, NttProductEqualsSchoolbookProduct) {
  for (std::uint32_t seed = 1; seed <= 4; ++seed) {
    const Poly a = random_poly(seed, kQ - 1);        // full range inputs
    const Poly b = random_poly(seed + 100, seed == 1 ? 2 : kQ / 2);  // noise-sized and reduced
    Poly fa = a, fb = b, prod;
    kyber::ntt(fa);
    kyber::ntt(fb);
    // Each transformed coefficient is Barrett-reduced to a representative of at most kQ/2 in
    // absolute value before the product.
    for (auto& c : fa.c) c = kyber::barrett_reduce(c);
    for (auto& c : fb.c) c = kyber::barrett_reduce(c);
    kyber::basemul_montgomery(prod, fa, fb);
    kyber::invntt_tomont(prod);  // the 2^16 of the inverse cancels the 2^-16 of the product
    const Poly want = negacyclic_mul(a, b);
    // The NTT path may leave negative or unreduced coefficients, so only the residue mod kQ is
    // compared.
    for (int i = 0; i < kN; ++i) ASSERT_EQ(mod_q(prod.c[i]), want.c[i]) << "seed " << seed << " i " << i;
  }
}

TEST(KyberArithmetic, NttThenInverseGivesTheInputTimesTheMontgomeryFactor) {
  const Poly a = random_poly(9, kQ - 1);
  Poly p = a;
  kyber::ntt(p);
  kyber::invntt_tomont(p);
  // invntt_tomont leaves a factor of 2^16 = 65536 mod kQ, so the round trip returns a times 65536
  // rather than a.
  for (int i = 0; i < kN; ++i) ASSERT_EQ(mod_q(p.c[i]), mod_q(a.c[i] * 65536 % kQ)) << i;
}

TEST(KyberArithmetic, ReductionsAreExactOverTheirRanges) {
  // Every int16 input is tried; the result must be congruent to it and lie within [-kQ/2, kQ/2].
  for (int a = -32768; a <= 32767; ++a) {
    const std::int16_t r = kyber::barrett_reduce(static_cast<std::int16_t>(a));
    ASSERT_EQ(mod_q(r), mod_q(a)) << a;
    ASSERT_LE(r, kQ / 2);
    ASSERT_GE(r, -kQ / 2);
  }
  // Steps of 977 sample the range from -kQ*2^15 up to kQ*2^15. r * 2^16 ≡ a (mod kQ) means r is a
  // times 2^-16.
  for (long a = -static_cast<long>(kQ) * 32768; a < static_cast<long>(kQ) * 32768; a += 977) {
    const std::int16_t r = kyber::montgomery_reduce(static_cast<std::int32_t>(a));
    ASSERT_EQ(mod_q(static_cast<int>((static_cast<long>(r) * 65536 - a) % kQ)), 0) << a;
    ASSERT_LT(r, kQ);
    ASSERT_GT(r, -kQ);
  }
}

// Compression without a division must agree with round(2^d x / q) for every input.
TEST(KyberArithmetic, CompressAndDecompressMatchTheirDefinitions) {
  for (int d : {1, 4, 5, 10, 11}) {
    for (int x = 0; x < kQ; ++x) {
      // round(2^d x / q) in integers is (2^(d+1) x + q) / (2q); the final mod 2^d makes x just
      // below q wrap to 0.
      const long want = ((static_cast<long>(x) << d) * 2 + kQ) / (2 * kQ) % (1L << d);
      ASSERT_EQ(kyber::compress(static_cast<std::uint16_t>(x), d), want) << "d " << d << " x " << x;
    }
    for (int y = 0; y < (1 << d); ++y) {
      // round(q y / 2^d) in integers is (2 q y + 2^d) / 2^(d+1).
      const long want = (static_cast<long>(y) * kQ * 2 + (1L << d)) / (2L << d);
      ASSERT_EQ(kyber::decompress(static_cast<std::uint16_t>(y), d), want) << "d " << d << " y " << y;
    }
  }
}

struct KemCase {
  const char* name;
  std::size_t pk, sk, ct;
};
// Expected public key, secret key and ciphertext sizes in bytes for the two names; both share a
// 32-byte secret.
const KemCase kKems[] = {{"Kyber768", 1184, 2400, 1088}, {"Kyber1024", 1568, 3168, 1568}};

// Frees the object on scope exit; p is null for an unknown name, and kem_free receives that null
// too.
struct KemPtr {
  explicit KemPtr(const char* name) : p(kem_new(name)) {}
  ~KemPtr() { kem_free(p); }
  Kem* p;
};

TEST(KyberKem, ObjectsByNameReportTheSizes) {
  for (const KemCase& c : kKems) {
    KemPtr kem(c.name);
    ASSERT_NE(kem.p, nullptr) << c.name;
    EXPECT_STREQ(kem.p->method_name, c.name);
    EXPECT_EQ(kem.p->length_public_key, c.pk);
    EXPECT_EQ(kem.p->length_secret_key, c.sk);
    EXPECT_EQ(kem.p->length_ciphertext, c.ct);
    EXPECT_EQ(kem.p->length_shared_secret, 32u);
  }
  // Lookup needs the exact name: another case, an unsupported level, a trailing space, other names
  // and the empty string all give null.
  for (const char* bad : {"", "kyber768", "Kyber512", "Kyber768 ", "ML-KEM-768", "Dilithium3"}) {
    KemPtr kem(bad);
    EXPECT_EQ(kem.p, nullptr) << bad;
  }
  EXPECT_EQ(sig_new("Kyber768"), nullptr);
  EXPECT_EQ(sig_new("nope"), nullptr);
}

// The acceptance check: the whole 100-record printout, byte for byte, by its SHA-256, plus the
// exact text of the first and last records (to show where a difference is); on each path.
class KyberKnownAnswers : public ::testing::TestWithParam<testing_paths::Path> {};

TEST_P(KyberKnownAnswers, PrintoutsMatch) {
  QUVAR_SKIP_UNLESS_PATH_RUNS(GetParam());
  const testing_paths::ScopedPath path(GetParam());
  // A name missing from the digest file reads as an empty string through operator[]. No 64-digit
  // SHA-256 hex equals that, so a missing entry fails the check.
  std::map<std::string, std::string> hashes = kat::read_digests("kyber-kats-sha256.txt");
  for (const KemCase& c : kKems) {
    KemPtr kem(c.name);
    ASSERT_NE(kem.p, nullptr);
    // kem_printout seeds its own generator from the fixed entropy, so the 100 records are the same
    // on every run.
    const kat::KatRun run = kat::kem_printout(*kem.p, 100);
    EXPECT_EQ(run.error, "") << c.name;
    ASSERT_EQ(kat::record_count(run.text), 100u) << c.name;
    EXPECT_EQ(kat::record(run.text, 0), kat::read_data(std::string(c.name) + ".first.rsp"))
        << c.name;
    EXPECT_EQ(kat::record(run.text, 99), kat::read_data(std::string(c.name) + ".last.rsp"))
        << c.name;
    EXPECT_EQ(kat::sha256_hex(kat::record(run.text, 0)), hashes[std::string(c.name) + ".single"]);
    EXPECT_EQ(kat::sha256_hex(run.text), hashes[c.name]) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, KyberKnownAnswers, ::testing::ValuesIn(testing_paths::kPaths),
                         [](const auto& info) { return std::string(info.param.name); });

template <int K>
void check_round_trip_and_rejection() {
  using P = kyber::Params<K>;
  Bytes pk(P::kPublicKeyBytes), sk(P::kSecretKeyBytes), ct(P::kCiphertextBytes);
  Bytes ss(32), ss2(32), ss3(32);
  ASSERT_EQ(kyber::keypair<K>(pk.data(), sk.data()), kSuccess);
  ASSERT_EQ(kyber::encaps<K>(ct.data(), ss.data(), pk.data()), kSuccess);
  ASSERT_EQ(kyber::decaps<K>(ss2.data(), ct.data(), sk.data()), kSuccess);
  EXPECT_EQ(ss, ss2);

  // The key layout: IND-CPA key || pk || SHA3-256(pk) || z.
  const std::size_t off = P::kIndcpaSecretKeyBytes;
  EXPECT_TRUE(std::equal(pk.begin(), pk.end(), sk.begin() + off));
  std::uint8_t hpk[32];
  sha3_256(hpk, pk.data(), pk.size());
  EXPECT_TRUE(std::equal(hpk, hpk + 32, sk.begin() + off + P::kPublicKeyBytes));
  const Bytes z(sk.end() - 32, sk.end());

  // A changed bit anywhere (first byte, inside u, inside v, last byte) is not an error: the
  // result is KDF(z || H(c')), the implicit-rejection secret.
  for (std::size_t pos : {std::size_t{0}, P::kCiphertextBytes / 3,
                          P::kCiphertextBytes - P::kDv * 32 + 5, P::kCiphertextBytes - 1}) {
    Bytes bad = ct;
    bad[pos] ^= 0x01;
    ASSERT_EQ(kyber::decaps<K>(ss3.data(), bad.data(), sk.data()), kSuccess);
    Bytes kdf_in(z);
    // kdf_in is z followed by the SHA3-256 of the changed ciphertext, 64 bytes in all, hashed by
    // SHAKE256 to 32 bytes.
    kdf_in.resize(64);
    sha3_256(kdf_in.data() + 32, bad.data(), bad.size());
    Bytes want(32);
    shake256(want.data(), 32, kdf_in.data(), kdf_in.size());
    EXPECT_EQ(ss3, want) << "byte " << pos;
    EXPECT_NE(ss3, ss);
  }

  // Another key pair's secret key gives a different secret, again without an error.
  Bytes pk2(P::kPublicKeyBytes), sk2(P::kSecretKeyBytes);
  ASSERT_EQ(kyber::keypair<K>(pk2.data(), sk2.data()), kSuccess);
  ASSERT_EQ(kyber::decaps<K>(ss3.data(), ct.data(), sk2.data()), kSuccess);
  EXPECT_NE(ss3, ss);
}

TEST(KyberKem, RoundTripAndImplicitRejection768) { check_round_trip_and_rejection<3>(); }
TEST(KyberKem, RoundTripAndImplicitRejection1024) { check_round_trip_and_rejection<4>(); }

// The derandomized cores reproduce the randomized operations given the same draws.
TEST(KyberKem, DrawsExactlyTheDocumentedBytes) {
  const auto entropy = kat::kat_entropy();
  kat::CtrDrbg drbg(entropy.data()), ref(entropy.data());
  using P = kyber::Params<3>;
  Bytes pk(P::kPublicKeyBytes), sk(P::kSecretKeyBytes), ct(P::kCiphertextBytes), ss(32);
  {
    kat::ScopedRandomSource guard(drbg);
    ASSERT_EQ(kyber::keypair<3>(pk.data(), sk.data()), kSuccess);
    ASSERT_EQ(kyber::encaps<3>(ct.data(), ss.data(), pk.data()), kSuccess);
  }
  std::uint8_t d[32], z[32], m[32];
  ref.randombytes(d, 32);
  ref.randombytes(z, 32);
  ref.randombytes(m, 32);
  // Each randombytes call adds one to the counter, so equal counters show that keypair and encaps
  // drew as many times as the three 32-byte reference draws.
  EXPECT_EQ(drbg.counter(), ref.counter());
  Bytes pk2(pk.size()), sk2(sk.size()), ct2(ct.size()), ss2(32);
  kyber::keypair_derand<3>(pk2.data(), sk2.data(), d, z);
  kyber::encaps_derand<3>(ct2.data(), ss2.data(), pk2.data(), m);
  EXPECT_EQ(pk, pk2);
  EXPECT_EQ(sk, sk2);
  EXPECT_EQ(ct, ct2);
  EXPECT_EQ(ss, ss2);
  // The last 32 bytes of pk are the first half of SHA3-512(d).
  std::uint8_t g[64];
  sha3_512(g, d, 32);
  EXPECT_TRUE(std::equal(g, g + 32, pk.end() - 32));
}

TEST(KyberKem, RandomSourceFailureIsAnExternalErrorForBothOperations) {
  for (const KemCase& c : kKems) {
    KemPtr kem(c.name);
    Bytes pk(c.pk), sk(c.sk), ct(c.ct), ss(32);
    // This first keypair uses the OS source, before the guard exists, so that encaps and decaps
    // get valid inputs.
    ASSERT_EQ(kem.p->keypair(pk.data(), sk.data()), kSuccess);
    kat::ScopedRandomSource guard(&kat::failing_source, nullptr);
    EXPECT_EQ(kem.p->keypair(pk.data(), sk.data()), kExternalLibError) << c.name;
    EXPECT_EQ(kem.p->encaps(ct.data(), ss.data(), pk.data()), kExternalLibError) << c.name;
    // Decapsulation draws nothing.
    EXPECT_EQ(kem.p->decaps(ss.data(), ct.data(), sk.data()), kSuccess) << c.name;
  }
}

}  // namespace
}  // namespace quvar::pq
