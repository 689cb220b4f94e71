/*
 * Tests the identity helpers: random key ids in version-4 UUID form, conversion between usage
 * names and a four-bit flag set, minimal JSON quoting, and the canonical text and SHA-style
 * fingerprint of a key identity. The Fingerprint fixture builds fixed, patterned key buffers, so
 * that text lengths and digests can be pinned exactly.
 */
#include "quvar/crypto/identity.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "quvar/common/hex.hpp"

namespace quvar::crypto {
namespace {

// Checks 64 ids for the 8-4-4-4-12 layout in lowercase hex, a '4' at index 14, a variant digit of
// 8, 9, a or b at index 19, and no repeats.
TEST(KeyId, IsARandomVersionFourUuid) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    auto id = new_key_id();
    ASSERT_TRUE(id.ok());
    const std::string& s = *id;
    ASSERT_EQ(s.size(), 36u);
    for (std::size_t pos = 0; pos < s.size(); ++pos) {
      if (pos == 8 || pos == 13 || pos == 18 || pos == 23) {
        EXPECT_EQ(s[pos], '-') << s;
      } else {
        EXPECT_TRUE((s[pos] >= '0' && s[pos] <= '9') || (s[pos] >= 'a' && s[pos] <= 'f')) << s;
      }
    }
    EXPECT_EQ(s[14], '4') << s;
    EXPECT_NE(std::string("89ab").find(s[19]), std::string::npos) << s;
    seen.insert(s);
  }
  EXPECT_EQ(seen.size(), 64u);
}

// The cases show that names match ASCII case-insensitively, unknown and empty names are dropped,
// duplicates collapse and spaces are not trimmed. Bits are encrypt 1, decrypt 2, sign 4 and verify
// 8, so sign plus verify gives 12.
TEST(KeyUsage, NamesToFlags) {
  struct Case {
    std::vector<std::string> names;
    std::uint8_t bits;
  } cases[] = {
      {{"Sign", "VERIFY", "bogus", ""}, 12},
      {{}, 0},
      {{" sign"}, 0},
      {{"sign "}, 0},
      {{"encrypt", "encrypt", "ENCRYPT"}, 1},
      {{"verify", "sign", "decrypt", "encrypt"}, 15},
      {{"D\xc3\x89"
        "CRYPT"},
       0},  // only ASCII letters fold
  };
  for (const auto& c : cases) EXPECT_EQ(key_usage_from_names(c.names).bits, c.bits);
}

// Only the low four bits are read: 0xff gives all four names and 0xf0 gives none. Names come out
// in bit order, and the loop checks that all 16 flag values survive a round trip.
TEST(KeyUsage, FlagsToNamesInFixedOrder) {
  using V = std::vector<std::string>;
  EXPECT_EQ(key_usage_to_names(KeyUsage{15}), (V{"encrypt", "decrypt", "sign", "verify"}));
  EXPECT_EQ(key_usage_to_names(KeyUsage{0xff}), (V{"encrypt", "decrypt", "sign", "verify"}));
  EXPECT_EQ(key_usage_to_names(KeyUsage{6}), (V{"decrypt", "sign"}));
  EXPECT_EQ(key_usage_to_names(KeyUsage{0}), V{});
  EXPECT_EQ(key_usage_to_names(KeyUsage{0xf0}), V{});
  for (int bits = 0; bits < 16; ++bits) {
    KeyUsage u{static_cast<std::uint8_t>(bits)};
    EXPECT_EQ(key_usage_from_names(key_usage_to_names(u)), u);
  }
}

// Only quote and backslash are escaped; newline, tab, other control bytes and non-ASCII bytes are
// copied raw.
TEST(JsonQuote, EscapesOnlyQuoteAndBackslash) {
  EXPECT_EQ(json_quote(""), "\"\"");
  EXPECT_EQ(json_quote("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(json_quote("line\nfeed\ttab\x01"), "\"line\nfeed\ttab\x01\"");
  EXPECT_EQ(json_quote("Zo\xc3\xab /"), "\"Zo\xc3\xab /\"");
}

class Fingerprint : public ::testing::Test {
 protected:
  // kem holds 1568 bytes of i mod 256, and sig holds 2592 bytes of (7i + 3) cut to a byte.
  Bytes kem = pattern(1568, 1, 0);
  Bytes sig = pattern(2592, 7, 3);

  static Bytes pattern(std::size_t n, unsigned mul, unsigned add) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * mul + add);
    return b;
  }
  std::string fp(const KeyIdentity& id, SuiteId suite, ByteView k, ByteView s) const {
    return hex_encode(identity_fingerprint(id, suite, k, s));
  }
};

// The expected digests were computed independently from texts built by hand.
TEST_F(Fingerprint, WorkedExamples) {
  KeyIdentity plain{"a", std::nullopt, std::nullopt};
  std::string text = identity_canonical_text(plain, SuiteId::PQ5, kem, sig);
  // The two keys give 4160 bytes, so 8320 hex characters, plus 85 characters of names and
  // punctuation. The fixed fields appear in alphabetical order, with the suite as a decimal number
  // (257 for PQ5).
  EXPECT_EQ(text.size(), 8405u);
  EXPECT_EQ(text, "{\"kem_pub\":\"" + hex_encode(kem) + "\",\"organization_present\":false" +
                      ",\"sig_pub\":\"" + hex_encode(sig) +
                      "\",\"subject\":\"a\",\"suite_id\":257}");
  EXPECT_EQ(fp(plain, SuiteId::PQ5, kem, sig),
            "6d5f15a3b19faf5bba2cb03fb4996f862f59608ba09700a52d3631442f44055e");

  KeyIdentity full{"a", "Al", "Acme"};
  text = identity_canonical_text(full, SuiteId::PQ5, kem, sig);
  // The two optional fields add 42 characters after suite_id, and "true" is one character shorter
  // than "false", so the text is 41 characters longer.
  EXPECT_EQ(text.size(), 8446u);
  const std::string tail = ",\"suite_id\":257,\"display_name\":\"Al\",\"organization\":\"Acme\"}";
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  EXPECT_NE(text.find("\"organization_present\":true,"), std::string::npos);
  EXPECT_EQ(fp(full, SuiteId::PQ5, kem, sig),
            "1579aba885524dc120c59ac28bbe6a4d8cbd9097eefb65b2ac2867f73b44c13d");

  // An empty display name still counts as present and is written. The quote and backslash in the
  // subject are escaped, while non-ASCII bytes stay raw.
  KeyIdentity odd{"Zo\xc3\xab \"Q\" \\ x", "", std::nullopt};
  Bytes k{1, 2}, s{0xab};
  EXPECT_EQ(identity_canonical_text(odd, SuiteId::MtePq5, k, s),
            "{\"kem_pub\":\"0102\",\"organization_present\":false,\"sig_pub\":\"ab\",\"subject\":"
            "\"Zo\xc3\xab \\\"Q\\\" \\\\ x\",\"suite_id\":512,\"display_name\":\"\"}");
  EXPECT_EQ(fp(odd, SuiteId::MtePq5, k, s),
            "e564aaaf538d7c731b9e9372aabb459ed437a079f09d2c105317b0486f1b6d57");
}

TEST_F(Fingerprint, EmptyOrganizationCountsAsPresent) {
  KeyIdentity id{"a", std::nullopt, std::string()};
  // With empty keys, both hex fields are empty strings.
  std::string text = identity_canonical_text(id, SuiteId::PQ3, Bytes{}, Bytes{});
  EXPECT_EQ(text,
            "{\"kem_pub\":\"\",\"organization_present\":true,\"sig_pub\":\"\",\"subject\":\"a\","
            "\"suite_id\":256,\"organization\":\"\"}");
}

TEST_F(Fingerprint, EveryBoundInputChangesTheDigest) {
  const KeyIdentity base{"alice@example.org", std::nullopt, std::nullopt};
  const std::string ref = fp(base, SuiteId::PQ5, kem, sig);
  EXPECT_EQ(fp(base, SuiteId::PQ5, kem, sig), ref);

  // Swapping the two keys changes the digest, so each key is bound to its own field.
  EXPECT_NE(fp(base, SuiteId::PQ5, sig, kem), ref);
  EXPECT_NE(fp(base, SuiteId::PQ5Slh, kem, sig), ref);
  EXPECT_NE(fp({"alice@example.org", "Alice", std::nullopt}, SuiteId::PQ5, kem, sig), ref);
  EXPECT_NE(fp({"alice@example.org", std::nullopt, "Org"}, SuiteId::PQ5, kem, sig), ref);
  // A display name and an organization of the same text are told apart.
  EXPECT_NE(fp({"alice@example.org", "X", std::nullopt}, SuiteId::PQ5, kem, sig),
            fp({"alice@example.org", std::nullopt, "X"}, SuiteId::PQ5, kem, sig));
  Bytes kem2 = kem;
  kem2.back() ^= 1;
  // Flipping one bit of the last key byte changes the digest, so the whole key is covered.
  EXPECT_NE(fp(base, SuiteId::PQ5, kem2, sig), ref);

  // Escaping keeps a\"b and a\\\"b apart.
  KeyIdentity q{"a\"b", std::nullopt, std::nullopt}, bq{"a\\\"b", std::nullopt, std::nullopt};
  EXPECT_NE(identity_canonical_text(q, SuiteId::PQ5, kem, sig),
            identity_canonical_text(bq, SuiteId::PQ5, kem, sig));
  EXPECT_NE(fp(q, SuiteId::PQ5, kem, sig), fp(bq, SuiteId::PQ5, kem, sig));
  EXPECT_NE(identity_canonical_text(q, SuiteId::PQ5, kem, sig).find("\"subject\":\"a\\\"b\""),
            std::string::npos);
}

}  // namespace
}  // namespace quvar::crypto
