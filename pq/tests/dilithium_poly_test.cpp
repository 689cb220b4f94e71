/*
 * Checks Dilithium's polynomial layer against slow or definitional models. NTT products are
 * compared with a schoolbook negacyclic product, the reductions with exact modular arithmetic, and
 * rounding and hints with their definitions. The packers and the hint codec are checked by round
 * trips and by cases that must be refused. Seeded mt19937 generators make every run use the same
 * inputs, and mod_q, mapping any value into [0, q), is the reference each check compares with.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "dilithium_poly.hpp"

namespace quvar::pq::dil {
namespace {

// C++ % keeps the dividend's sign, so a negative remainder gets q added; for example, -1 becomes q
// - 1.
std::int32_t mod_q(std::int64_t a) {
  a %= kQ;
  return static_cast<std::int32_t>(a < 0 ? a + kQ : a);
}

Poly random_poly(std::mt19937& rng, std::int32_t lo, std::int32_t hi) {
  std::uniform_int_distribution<std::int32_t> d(lo, hi);
  Poly p;
  for (auto& x : p.c) x = d(rng);
  return p;
}

// Negacyclic product mod X^256 + 1 and q, the slow way.
Poly schoolbook(const Poly& a, const Poly& b) {
  std::vector<std::int64_t> acc(kN, 0);
  for (int i = 0; i < kN; ++i)
    for (int j = 0; j < kN; ++j) {
      const std::int64_t prod = static_cast<std::int64_t>(mod_q(a.c[i])) * mod_q(b.c[j]) % kQ;
      // Terms whose degree passes X^255 are subtracted, since X^256 = -1 in this ring; acc is
      // reduced only once, at the end.
      if (i + j < kN)
        acc[i + j] += prod;
      else
        acc[i + j - kN] -= prod;
    }
  Poly r;
  for (int i = 0; i < kN; ++i) r.c[i] = mod_q(acc[i]);
  return r;
}

// The NTT is only right if the product through it equals the negacyclic product; extreme
// inputs (|a| close to q) also show any overflow in the butterflies.
TEST(DilithiumNtt, ProductThroughTransformEqualsSchoolbookProduct) {
  std::mt19937 rng(7);
  std::vector<std::pair<Poly, Poly>> cases;
  cases.emplace_back(random_poly(rng, -kQ + 1, kQ - 1), random_poly(rng, -kQ + 1, kQ - 1));
  cases.emplace_back(random_poly(rng, -4, 4), random_poly(rng, -(1 << 19), 1 << 19));
  Poly extreme, one{};
  // Magnitude q - 1 with alternating signs pushes the butterflies toward their largest
  // intermediate values, while extreme * one isolates the transform round trip.
  for (int i = 0; i < kN; ++i) extreme.c[i] = (i % 2 ? kQ - 1 : -(kQ - 1));
  one.c[0] = 1;
  cases.emplace_back(extreme, extreme);
  cases.emplace_back(extreme, one);
  Poly x{};
  x.c[255] = 1;  // X^255 * X^255 = -X^254
  cases.emplace_back(x, x);

  for (const auto& [a, b] : cases) {
    Poly fa = a, fb = b, prod;
    ntt(fa);
    ntt(fb);
    // The test relies on the Montgomery factors of the pointwise product and invntt_tomont
    // cancelling, so after freeze prod must equal the plain product mod q.
    poly_pointwise_montgomery(prod, fa, fb);
    invntt_tomont(prod);
    const Poly want = schoolbook(a, b);
    for (int i = 0; i < kN; ++i) ASSERT_EQ(freeze(prod.c[i]), want.c[i]) << "coefficient " << i;
  }
}

TEST(DilithiumReduce, RepresentativesAreCongruentAndInRange) {
  for (std::int64_t a : {std::int64_t{0}, std::int64_t{1}, std::int64_t{-1},
                         std::int64_t{kQ}, std::int64_t{-kQ}, std::int64_t{1} << 40,
                         -(std::int64_t{1} << 40), std::int64_t{kQ} * (std::int64_t{1} << 31) - 1,
                         -std::int64_t{kQ} * (std::int64_t{1} << 31) + 1}) {
    // The inputs reach ±q·2^31. The result must lie strictly inside (-q, q) and, multiplied back
    // by 2^32 mod q, must match a.
    const std::int32_t r = montgomery_reduce(a);
    EXPECT_GT(r, -kQ);
    EXPECT_LT(r, kQ);
    // r * 2^32 == a (mod q)
    EXPECT_EQ(mod_q(static_cast<std::int64_t>(mod_q(r)) * ((std::int64_t{1} << 32) % kQ)),
              mod_q(a))
        << a;
  }
  // The cases include INT32_MIN and a value 2^22 + 1 below INT32_MAX; reduce32 must stay within
  // ±6283008, and freeze must equal mod_q exactly.
  for (std::int32_t a : {0, 1, -1, kQ, -kQ, 2147483647 - (1 << 22) - 1, -2147483647 - 1}) {
    const std::int32_t r = reduce32(a);
    EXPECT_LE(r, 6283008);
    EXPECT_GE(r, -6283008);
    EXPECT_EQ(mod_q(r), mod_q(a)) << a;
    EXPECT_EQ(freeze(a), mod_q(a)) << a;
  }
}

// Checked against the definitions over every value in [0, q).
TEST(DilithiumRounding, Power2RoundAndDecomposeMatchDefinitionsForAllInputs) {
  for (std::int32_t a = 0; a < kQ; ++a) {
    std::int32_t a0;
    const std::int32_t a1 = power2round(&a0, a);
    ASSERT_EQ(a1 * (1 << kD) + a0, a);
    ASSERT_TRUE(a0 > -(1 << (kD - 1)) && a0 <= (1 << (kD - 1))) << a;

    // r0 = a mod+- 2 gamma2; the top interval folds into a1 = 0 with r0 - 1.
    std::int32_t r0 = a % (2 * kGamma2);
    if (r0 > kGamma2) r0 -= 2 * kGamma2;
    std::int32_t r1;
    // When a - r0 reaches q - 1, the definition wraps the high part to 0 and takes one more off r0
    // instead of giving a top interval.
    if (a - r0 == kQ - 1) {
      r1 = 0;
      r0 -= 1;
    } else {
      r1 = (a - r0) / (2 * kGamma2);
    }
    const std::int32_t d1 = decompose(&a0, a);
    ASSERT_EQ(d1, r1) << a;
    ASSERT_EQ(a0, r0) << a;
  }
}

// The signer's hint must let the verifier recover the high bits of w from w - c s2 + c t0,
// for every perturbation the signer's norm checks let through.
TEST(DilithiumRounding, HintRecoversHighBits) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<std::int32_t> any(0, kQ - 1);
  std::uniform_int_distribution<std::int32_t> small(-kGamma2 + 1, kGamma2 - 1);
  constexpr std::int32_t kBeta = 196;
  // Edge values around the interval boundaries and near q come first, then 200000 random ones.
  std::vector<std::int32_t> ws = {0, 1, kGamma2, kGamma2 + 1, 2 * kGamma2, kQ - 1, kQ - kGamma2,
                                  kQ - kGamma2 - 1, kQ - 2};
  for (int i = 0; i < 200000; ++i) ws.push_back(any(rng));
  int hints = 0;
  for (std::size_t i = 0; i < ws.size(); ++i) {
    const std::int32_t w = ws[i];
    std::int32_t w0;
    const std::int32_t w1 = decompose(&w0, w);
    // e1 plays -c s2 (|e1| <= beta, and |w0 + e1| < gamma2 - beta), e2 plays c t0.
    std::int32_t e1 = static_cast<std::int32_t>(i % (2 * kBeta + 1)) - kBeta;
    // An e1 that would push w0 + e1 outside (-(γ2 - β), γ2 - β) falls back to zero. If w0 alone is
    // already outside, the sample is skipped, as the signer's check would refuse it.
    if (w0 + e1 >= kGamma2 - kBeta || w0 + e1 <= -(kGamma2 - kBeta)) e1 = 0;
    if (w0 + e1 >= kGamma2 - kBeta || w0 + e1 <= -(kGamma2 - kBeta)) continue;
    // Every third sample uses e2 = ±(γ2 - 1), the largest value allowed; the rest draw uniformly
    // from (-γ2, γ2).
    const std::int32_t e2 = i % 3 == 0 ? (i % 2 ? kGamma2 - 1 : -kGamma2 + 1) : small(rng);
    const std::int32_t h = make_hint(w0 + e1 + e2, w1);
    hints += h;
    ASSERT_EQ(use_hint(mod_q(std::int64_t{w} + e1 + e2), h), w1)
        << "w=" << w << " e1=" << e1 << " e2=" << e2;
  }
  // Fails the test if no sample set a hint, which would leave use_hint's correction untested.
  EXPECT_GT(hints, 0);
}

TEST(DilithiumRounding, MakeHintBoundaries) {
  struct Case {
    std::int32_t a0, a1, want;
  };
  // The table pins the edge at -γ2: a0 = -γ2 gives a hint with a1 = 3 but not with a1 = 0, while
  // +γ2 gives none.
  for (const auto& c : std::vector<Case>{{0, 3, 0},
                                         {kGamma2, 3, 0},
                                         {kGamma2 + 1, 3, 1},
                                         {-kGamma2 + 1, 3, 0},
                                         {-kGamma2, 3, 1},
                                         {-kGamma2, 0, 0},
                                         {-kGamma2 - 1, 0, 1},
                                         {-3 * kGamma2, 5, 1},
                                         {3 * kGamma2, 0, 1}}) {
    EXPECT_EQ(make_hint(c.a0, c.a1), c.want) << c.a0 << " " << c.a1;
  }
}

TEST(DilithiumNorm, BoundIsExclusiveOnBothSides) {
  struct Case {
    std::int32_t value;
    int want;
  };
  // The rows at kBound show that poly_chknorm fails when |value| equals the bound, not only above
  // it. Positions 0, 137 and 255 cover both ends and the middle.
  constexpr std::int32_t kBound = (1 << 19) - 196;
  for (const auto& c : std::vector<Case>{{0, 0},
                                         {kBound - 1, 0},
                                         {-(kBound - 1), 0},
                                         {kBound, 1},
                                         {-kBound, 1},
                                         {6283008, 1},
                                         {-6283008, 1}}) {
    for (int pos : {0, 137, 255}) {
      Poly p{};
      p.c[pos] = c.value;
      EXPECT_EQ(poly_chknorm(p, kBound), c.want) << c.value << " at " << pos;
    }
  }
}

// Every packer must round-trip its whole coefficient range, extremes included.
TEST(DilithiumPacking, RoundTripsEveryRange) {
  struct Packer {
    std::string name;
    std::int32_t lo, hi;
    std::size_t bytes;
    std::function<void(std::uint8_t*, const Poly&)> pack;
    std::function<void(Poly&, const std::uint8_t*)> unpack;
  };
  const std::vector<Packer> packers = {
      {"t1", 0, 1023, kPolyT1Bytes, polyt1_pack, polyt1_unpack},
      {"t0", -(1 << 12) + 1, 1 << 12, kPolyT0Bytes, polyt0_pack, polyt0_unpack},
      {"eta2", -2, 2, poly_eta_bytes(2), [](std::uint8_t* r, const Poly& a) { polyeta_pack(r, a, 2); },
       [](Poly& r, const std::uint8_t* a) { polyeta_unpack(r, a, 2); }},
      {"eta4", -4, 4, poly_eta_bytes(4), [](std::uint8_t* r, const Poly& a) { polyeta_pack(r, a, 4); },
       [](Poly& r, const std::uint8_t* a) { polyeta_unpack(r, a, 4); }},
      {"z", -kGamma1 + 1, kGamma1, kPolyZBytes, polyz_pack, polyz_unpack},
  };
  std::mt19937 rng(3);
  for (const auto& pk : packers) {
    Poly a = random_poly(rng, pk.lo, pk.hi);
    a.c[0] = pk.lo;
    a.c[1] = pk.hi;
    a.c[254] = pk.hi;
    a.c[255] = pk.lo;
    // A guard byte of 0xA5 past the packed size catches any write beyond the packer's stated
    // length.
    std::vector<std::uint8_t> buf(pk.bytes + 1, 0xA5);
    pk.pack(buf.data(), a);
    EXPECT_EQ(buf[pk.bytes], 0xA5) << pk.name << " wrote past its size";
    Poly b;
    pk.unpack(b, buf.data());
    for (int i = 0; i < kN; ++i) ASSERT_EQ(b.c[i], a.c[i]) << pk.name << " coefficient " << i;
  }
}

// A small geometry (k = 3 polynomials, omega = 4): omega index bytes, then k running counts.
TEST(DilithiumHintEncoding, DecoderAcceptsOnlyTheCanonicalForm) {
  constexpr int kK = 3, kOmega = 4;
  struct Case {
    std::string what;
    std::vector<std::uint8_t> enc;
    bool ok;
  };
  // Bytes 0..3 hold the indices and bytes 4..6 the running counts. For example, {7, 0, 255, 0, 1,
  // 2, 3} gives index 7 to the first polynomial, 0 to the second and 255 to the third, leaving one
  // zero of padding.
  const std::vector<Case> cases = {
      {"no hints", {0, 0, 0, 0, 0, 0, 0}, true},
      {"one per polynomial", {7, 0, 255, 0, 1, 2, 3}, true},
      {"all in the middle one, full", {1, 2, 3, 255, 0, 4, 4}, true},
      {"indices equal", {5, 5, 0, 0, 0, 2, 2}, false},
      {"indices descending", {9, 5, 0, 0, 0, 2, 2}, false},
      {"descending across polynomials is fine", {9, 5, 0, 0, 1, 2, 2}, true},
      {"count beyond omega", {0, 1, 2, 3, 4, 4, 5}, false},
      {"count decreasing", {1, 2, 0, 0, 2, 1, 2}, false},
      {"count decreasing to zero", {1, 2, 0, 0, 1, 0, 2}, false},
      {"padding not zero", {1, 2, 0, 7, 1, 2, 2}, false},
      {"padding of an empty set not zero", {0, 0, 0, 1, 0, 0, 0}, false},
  };
  for (const auto& c : cases) {
    Poly h[kK];
    EXPECT_EQ(unpack_hint(h, kK, kOmega, c.enc.data()), c.ok) << c.what;
    if (!c.ok) continue;
    // Every accepted encoding must re-pack to the same bytes; the 0xEE fill shows that pack_hint
    // writes each byte, padding included.
    std::vector<std::uint8_t> again(c.enc.size(), 0xEE);
    pack_hint(again.data(), h, kK, kOmega);
    EXPECT_EQ(again, c.enc) << c.what;
  }
}

}  // namespace
}  // namespace quvar::pq::dil
