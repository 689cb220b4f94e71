#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "kat_drbg.hpp"
#include "quvar/pq/dilithium.hpp"
#include "quvar/pq/oqs.hpp"

namespace quvar::pq {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Variant {
  std::string name;
  std::size_t pk_bytes, sk_bytes, sig_bytes;
  int k, l, omega;
  int (*keypair)(std::uint8_t*, std::uint8_t*);
  int (*sign)(std::uint8_t*, std::size_t*, const std::uint8_t*, std::size_t, const std::uint8_t*);
  int (*verify)(const std::uint8_t*, std::size_t, const std::uint8_t*, std::size_t,
                const std::uint8_t*);

  std::size_t hint_offset() const { return 32 + static_cast<std::size_t>(l) * 640; }
};

void PrintTo(const Variant& v, std::ostream* os) { *os << v.name; }

const Variant kVariants[] = {
    {"Dilithium3", kDilithium3PublicKeyBytes, kDilithium3SecretKeyBytes,
     kDilithium3SignatureBytes, 6, 5, 55, dilithium3_keypair, dilithium3_sign, dilithium3_verify},
    {"Dilithium5", kDilithium5PublicKeyBytes, kDilithium5SecretKeyBytes,
     kDilithium5SignatureBytes, 8, 7, 75, dilithium5_keypair, dilithium5_sign, dilithium5_verify},
};

class DilithiumTest : public ::testing::TestWithParam<Variant> {
 protected:
  struct Keys {
    Bytes pk, sk;
  };
  Keys keypair() const {
    const Variant& v = GetParam();
    Keys k{Bytes(v.pk_bytes), Bytes(v.sk_bytes)};
    EXPECT_EQ(v.keypair(k.pk.data(), k.sk.data()), kSuccess);
    return k;
  }
  Bytes sign(const Keys& k, const Bytes& msg) const {
    const Variant& v = GetParam();
    Bytes sig(v.sig_bytes + 8, 0xEE);
    std::size_t len = 0;
    EXPECT_EQ(v.sign(sig.data(), &len, msg.data(), msg.size(), k.sk.data()), kSuccess);
    EXPECT_EQ(len, v.sig_bytes);
    for (std::size_t i = v.sig_bytes; i < sig.size(); ++i) EXPECT_EQ(sig[i], 0xEE);
    sig.resize(len);
    return sig;
  }
  int verify(const Keys& k, const Bytes& msg, const Bytes& sig) const {
    return GetParam().verify(msg.data(), msg.size(), sig.data(), sig.size(), k.pk.data());
  }
};

// Under the OS source: every length of message signs to the fixed size and verifies; signing
// is randomized, so two signatures of one message differ and both verify.
TEST_P(DilithiumTest, SignVerifyRoundTripsWithFreshRandomness) {
  const Keys k = keypair();
  for (std::size_t len : {0u, 1u, 33u, 5000u}) {
    Bytes msg(len);
    for (std::size_t i = 0; i < len; ++i) msg[i] = static_cast<std::uint8_t>(i * 7 + 1);
    const Bytes a = sign(k, msg), b = sign(k, msg);
    EXPECT_EQ(verify(k, msg, a), kSuccess) << len;
    EXPECT_EQ(verify(k, msg, b), kSuccess) << len;
    EXPECT_NE(a, b) << len;
  }
  const Keys other = keypair();
  EXPECT_NE(other.pk, k.pk);
  const Bytes msg = {1, 2, 3};
  EXPECT_NE(verify(other, msg, sign(k, msg)), kSuccess) << "verified under another key";
}

TEST_P(DilithiumTest, VerifyRefusesAlteredMessagesAndSignatures) {
  const Variant& v = GetParam();
  const Keys k = keypair();
  const Bytes msg = {'h', 'e', 'l', 'l', 'o'};
  const Bytes sig = sign(k, msg);
  ASSERT_EQ(verify(k, msg, sig), kSuccess);

  EXPECT_EQ(verify(k, Bytes{'h', 'e', 'l', 'l', 'O'}, sig), kError);
  EXPECT_EQ(verify(k, Bytes{'h', 'e', 'l', 'l', 'o', 0}, sig), kError);
  EXPECT_EQ(verify(k, Bytes{}, sig), kError);

  // One flipped bit in the challenge, in z (first and last coefficient bytes) and in the hint
  // counts.
  for (std::size_t pos : {std::size_t{0}, std::size_t{31}, std::size_t{32}, v.hint_offset() - 1,
                          v.sig_bytes - 1}) {
    Bytes bad = sig;
    bad[pos] ^= 0x01;
    EXPECT_EQ(verify(k, msg, bad), kError) << "byte " << pos;
  }

  Bytes shorter(sig.begin(), sig.end() - 1), longer = sig, empty;
  longer.push_back(0);
  EXPECT_EQ(verify(k, msg, shorter), kError);
  EXPECT_EQ(verify(k, msg, longer), kError);
  EXPECT_EQ(verify(k, msg, empty), kError);

  // z at the norm bound: all-ones packs gamma1 - (2^20 - 1), far below -(gamma1 - beta).
  Bytes big_z = sig;
  for (std::size_t i = 32; i < 32 + 640; ++i) big_z[i] = 0xFF;
  EXPECT_EQ(verify(k, msg, big_z), kError);
}

// The hint encoding has exactly one valid form. Each change below that keeps the hint set the
// same would verify if it were accepted, so only the encoding checks refuse it.
TEST_P(DilithiumTest, VerifyRefusesMalformedHintEncodings) {
  const Variant& v = GetParam();
  // A fixed key and signature, so the fixture's shape is known.
  const auto entropy = kat::kat_entropy();
  kat::CtrDrbg drbg(entropy.data());
  kat::ScopedRandomSource guard(drbg);
  const Keys k = keypair();
  const Bytes msg = {'q', 'u', 'v', 'a', 'r'};
  const Bytes sig = sign(k, msg);
  ASSERT_EQ(verify(k, msg, sig), kSuccess);

  const std::size_t h = v.hint_offset();
  // The hint indices of each polynomial, and an encoder that writes any such lists back.
  std::vector<Bytes> lists(v.k);
  for (int i = 0, j = 0; i < v.k; ++i)
    for (; j < sig[h + v.omega + i]; ++j) lists[i].push_back(sig[h + j]);
  const auto encode = [&](const std::vector<Bytes>& ls) {
    Bytes s = sig;
    std::fill(s.begin() + static_cast<std::ptrdiff_t>(h), s.end(), 0);
    std::size_t n = 0;
    for (int i = 0; i < v.k; ++i) {
      for (auto idx : ls[i]) s[h + n++] = idx;
      s[h + v.omega + i] = static_cast<std::uint8_t>(n);
    }
    return s;
  };
  ASSERT_EQ(encode(lists), sig);
  std::size_t total = 0;
  int poly = -1;  // a polynomial with at least two hints
  for (int i = 0; i < v.k; ++i) {
    total += lists[i].size();
    if (poly < 0 && lists[i].size() >= 2) poly = i;
  }
  ASSERT_LT(total, static_cast<std::size_t>(v.omega)) << "fixture needs free padding";
  ASSERT_GE(poly, 0) << "fixture needs two hints in one polynomial";

  struct Case {
    std::string what;
    Bytes sig;
  };
  std::vector<Case> cases;
  {
    auto ls = lists;  // same set, indices descending
    std::swap(ls[poly][0], ls[poly][1]);
    cases.push_back({"indices out of order", encode(ls)});
  }
  {
    auto ls = lists;  // same set, one index given twice
    ls[poly].insert(ls[poly].begin(), ls[poly][0]);
    cases.push_back({"repeated index", encode(ls)});
  }
  {
    Bytes s = sig;  // padding after the last index must be zero
    s[h + v.omega - 1] = 1;
    cases.push_back({"non-zero padding", s});
  }
  {
    Bytes s = sig;
    s[h + v.omega + v.k - 1] = static_cast<std::uint8_t>(v.omega + 1);
    cases.push_back({"count beyond omega", s});
  }
  {
    Bytes s = sig;  // a count smaller than the one before it
    const int i = std::min(poly, v.k - 2);
    const std::uint8_t end = sig[h + v.omega + poly];  // at least 2
    s[h + v.omega + i] = end;
    s[h + v.omega + i + 1] = static_cast<std::uint8_t>(end - 1);
    cases.push_back({"counts out of order", s});
  }
  for (const auto& c : cases) {
    ASSERT_EQ(c.sig.size(), v.sig_bytes);
    EXPECT_NE(c.sig, sig) << c.what;
    EXPECT_EQ(verify(k, msg, c.sig), kError) << c.what;
  }
}

// A failing random source gives the external-library status and no usable output.
TEST_P(DilithiumTest, RandomSourceFailureIsExternalLibraryStatus) {
  const Variant& v = GetParam();
  const Keys k = keypair();
  kat::ScopedRandomSource guard(&kat::failing_source, nullptr);
  Bytes pk(v.pk_bytes), sk(v.sk_bytes);
  EXPECT_EQ(v.keypair(pk.data(), sk.data()), kExternalLibError);
  Bytes sig(v.sig_bytes);
  std::size_t len = 12345;
  const Bytes msg = {1};
  EXPECT_EQ(v.sign(sig.data(), &len, msg.data(), msg.size(), k.sk.data()), kExternalLibError);
  EXPECT_EQ(len, 0u);
}

INSTANTIATE_TEST_SUITE_P(Variants, DilithiumTest, ::testing::ValuesIn(kVariants),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quvar::pq
