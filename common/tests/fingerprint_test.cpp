/*
 * Tests for Fingerprint, a fixed 32-byte value, and for the free text helpers that share its
 * display rules. They cover the hex round trip, the grouped and short forms, the parse errors, the
 * length check in from_bytes, the two equalities and ordering, and the cutting of arbitrary UTF-8
 * text. Most tests start from counting_fingerprint, whose bytes run 0xa0, 0xa1, … 0xbf, so every
 * byte's position can be read straight off its hex.
 */
#include "quvar/common/fingerprint.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quvar {
namespace {

Fingerprint counting_fingerprint() {
  Fingerprint::Array a{};
  // Byte i is 0xa0 + i, so index 31 gives 0xbf and nothing wraps; index 10 gives "aa", the first
  // letter-only pair in kCountingHex.
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<std::uint8_t>(0xa0 + i);
  return Fingerprint(a);
}

constexpr std::string_view kCountingHex =
    "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf";

TEST(Fingerprint, HexIsLowerCaseAndParsesBackToTheSameBytes) {
  const Fingerprint fp = counting_fingerprint();
  EXPECT_EQ(fp.hex(), kCountingHex);
  auto back = Fingerprint::parse(fp.hex());
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, fp);

  // Upper-case input must parse to the same bytes, and hex() must still print lower case.
  std::string upper(kCountingHex);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto from_upper = Fingerprint::parse(upper);
  ASSERT_TRUE(from_upper.ok());
  EXPECT_EQ(from_upper->hex(), kCountingHex);
}

TEST(Fingerprint, GroupedAndShortFormsAreThoseOfItsHex) {
  const Fingerprint fp = counting_fingerprint();
  // Grouped form is eight groups of eight hex digits (four bytes each) joined by single spaces;
  // short form is the first sixteen digits, i.e. the first eight bytes.
  EXPECT_EQ(fp.grouped(),
            "a0a1a2a3 a4a5a6a7 a8a9aaab acadaeaf b0b1b2b3 b4b5b6b7 b8b9babb bcbdbebf");
  EXPECT_EQ(fp.short_form(), "a0a1a2a3a4a5a6a7");
  // A default-constructed fingerprint is all zero bytes.
  EXPECT_EQ(Fingerprint().hex(), std::string(64, '0'));
}

// The length check applies only to even-length all-hex text: 0, 62 and 66 digits are the wrong
// byte count, while an odd 63 digits, a bad digit, a leading space or a two-byte UTF-8 letter are
// refused as not hex, even when the byte length is 64.
TEST(Fingerprint, ParseTellsTextThatIsNotHexFromHexOfTheWrongLength) {
  const std::string good(kCountingHex);
  struct Case {
    std::string text;
    FingerprintParseError error;
  } cases[] = {
      {"", FingerprintParseError::kNotThirtyTwoBytes},
      {good.substr(0, 62), FingerprintParseError::kNotThirtyTwoBytes},
      {good + "00", FingerprintParseError::kNotThirtyTwoBytes},
      {good.substr(0, 63), FingerprintParseError::kNotHex},  // odd length
      {good.substr(0, 63) + "g", FingerprintParseError::kNotHex},
      {" " + good.substr(1), FingerprintParseError::kNotHex},
      {good.substr(0, 62) + "\xc3\xa9", FingerprintParseError::kNotHex},
  };
  for (const auto& c : cases) {
    auto r = Fingerprint::parse(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
  EXPECT_EQ(describe(FingerprintParseError::kNotHex), "invalid fingerprint hex");
  EXPECT_EQ(describe(FingerprintParseError::kNotThirtyTwoBytes), "fingerprint must be 32 bytes");
}

TEST(Fingerprint, FromBytesTakesExactlyThirtyTwo) {
  const Fingerprint fp = counting_fingerprint();
  const Bytes raw(fp.begin(), fp.end());
  EXPECT_EQ(Fingerprint::from_bytes(raw), fp);
  // from_bytes yields an empty result for 31 or 33 bytes; only exactly 32 are taken.
  EXPECT_FALSE(Fingerprint::from_bytes(ByteView(raw).first(31)));
  Bytes longer = raw;
  longer.push_back(0);
  EXPECT_FALSE(Fingerprint::from_bytes(longer));
}

TEST(Fingerprint, BothEqualitiesSeeEveryByte) {
  const Fingerprint fp = counting_fingerprint();
  // Flipping the low bit of the first, a middle and the last byte shows that both operator== and
  // ct_equals compare the whole array, not a prefix.
  for (std::size_t i : {std::size_t{0}, std::size_t{17}, std::size_t{31}}) {
    Fingerprint::Array changed = fp.bytes();
    changed[i] ^= 0x01;
    const Fingerprint other(changed);
    EXPECT_NE(fp, other) << i;
    EXPECT_FALSE(fp.ct_equals(other)) << i;
  }
  EXPECT_TRUE(fp.ct_equals(counting_fingerprint()));
  // Ordering is defined, and the all-zero fingerprint sorts below the counting one.
  EXPECT_LT(Fingerprint(), fp);
}

TEST(FingerprintText, DisplayFormsNeverCutAUtf8Sequence) {
  struct Case {
    std::string text, grouped, short_form;
  } cases[] = {
      {"0123456789", "01234567 89", "0123456789"},
      {"", "", ""},
      // "é" straddles bytes 7..8: the groups on both sides of the cut are left empty.
      {"abcdefgé12345", " ", "abcdefgé12345"},
      {"0123456789abcdeé", "01234567  ", "0123456789abcde"},
  };
  // Text is cut into eight-byte groups, and a group that would split a UTF-8 sequence comes out
  // empty; in "0123456789abcdeé" the é sits at bytes 15..16, so the second and third groups are
  // empty and short form stops at byte 15.
  for (const auto& c : cases) {
    EXPECT_EQ(grouped_fingerprint_text(c.text), c.grouped) << c.text;
    EXPECT_EQ(short_fingerprint_text(c.text), c.short_form) << c.text;
  }
}

}  // namespace
}  // namespace quvar
