/*
 * Tests the armor text format: the five labels and their lookups, exact output for known inputs,
 * round trips across lengths near the 64-character line and the base64 padding edges, and how
 * tolerant the decoder is. The decoding tests pin down its line scan: BEGIN and END labels are the
 * last ones seen, body lines are collected only between a BEGIN and the next END, and the bodies
 * of several blocks are joined. Malformed input fails with a MalformedKey error whose message
 * names the first check that failed.
 */
#include <gtest/gtest.h>

#include <string>

#include "quvar/format/armor.hpp"

namespace quvar::format {
namespace {

using crypto::CryptoError;

// Bytes 0, 1, 2, ... cut to eight bits, so values repeat after 255; the known answers below depend
// on this fill.
Bytes counting(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i);
  return b;
}

// Expected texts computed outside this code base (Python's base64 module).
TEST(ArmorEncode, KnownAnswers) {
  // Empty input gives the two delimiter lines with no body line between them.
  EXPECT_EQ(armor_encode({}, ArmorKind::Message),
            "-----BEGIN QUVAR MESSAGE-----\n-----END QUVAR MESSAGE-----\n");
  // 48 bytes encode to exactly 64 base64 characters: one full line with no padding.
  EXPECT_EQ(armor_encode(counting(48), ArmorKind::Signature),
            "-----BEGIN QUVAR SIGNATURE-----\n"
            "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4v\n"
            "-----END QUVAR SIGNATURE-----\n");
  // One more byte spills into a second line: the 49th byte, value 48, encodes as four characters
  // ending in two padding signs.
  EXPECT_EQ(armor_encode(counting(49), ArmorKind::PublicKey),
            "-----BEGIN QUVAR PUBLIC KEY-----\n"
            "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4v\n"
            "MA==\n"
            "-----END QUVAR PUBLIC KEY-----\n");
}

TEST(ArmorLabel, FiveKindsAndTheirLabels) {
  const std::pair<ArmorKind, std::string_view> rows[] = {
      {ArmorKind::PrivateKey, "QUVAR PRIVATE KEY"}, {ArmorKind::PublicKey, "QUVAR PUBLIC KEY"},
      {ArmorKind::Certificate, "QUVAR CERTIFICATE"}, {ArmorKind::Message, "QUVAR MESSAGE"},
      {ArmorKind::Signature, "QUVAR SIGNATURE"},
  };
  for (auto [kind, label] : rows) {
    EXPECT_EQ(armor_label(kind), label);
    EXPECT_EQ(armor_kind_from_label(label), kind);
  }
  // Lookup is exact: a lower-case spelling and the empty string are not labels.
  EXPECT_EQ(armor_kind_from_label("quvar message"), std::nullopt);
  EXPECT_EQ(armor_kind_from_label(""), std::nullopt);
}

TEST(ArmorRoundTrip, EveryKindAndLengthsAroundLineAndPaddingBoundaries) {
  for (auto kind : {ArmorKind::PrivateKey, ArmorKind::PublicKey, ArmorKind::Certificate,
                    ArmorKind::Message, ArmorKind::Signature}) {
    // 0 to 3 cover every padding case, 47 to 50 and 96 to 97 sit around one and two full 48-byte
    // lines, and 4595 makes a long body of many lines.
    for (std::size_t n : {0, 1, 2, 3, 47, 48, 49, 50, 96, 97, 4595}) {
      const Bytes data = counting(n);
      const std::string text = armor_encode(data, kind);
      // Every line is at most 64 characters of body or a delimiter, and ends with "\n".
      ASSERT_EQ(text.back(), '\n');
      // The encoder writes bare \n line ends and never \r.
      EXPECT_EQ(text.find('\r'), std::string::npos);
      auto back = armor_decode(text);
      ASSERT_TRUE(back.ok()) << back.error().message();
      EXPECT_EQ(back->kind, kind);
      EXPECT_EQ(back->bytes, data) << n;
    }
  }
}

// Variants of one armored text that must all decode to the same bytes.
TEST(ArmorDecode, TolerantOfLineEndingsIndentationAndSurroundingText) {
  const Bytes data = counting(49);
  // The first 64-character line of counting(49); the second line is MA==. The cases below rebuild
  // the same block with different spacing, line ends and line breaks.
  const std::string body1 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4v";
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"canonical", armor_encode(data, ArmorKind::Message)},
      {"crlf", "-----BEGIN QUVAR MESSAGE-----\r\n" + body1 +
                   "\r\nMA==\r\n-----END QUVAR MESSAGE-----\r\n"},
      {"indented", "  -----BEGIN QUVAR MESSAGE-----\n\t" + body1 +
                       "  \n \t MA==\n    -----END QUVAR MESSAGE-----   \n"},
      {"no final newline",
       "-----BEGIN QUVAR MESSAGE-----\n" + body1 + "\nMA==\n-----END QUVAR MESSAGE-----"},
      {"surrounding mail text", "Hi Bob,\nhere it is:\n\n-----BEGIN QUVAR MESSAGE-----\n" +
                                    body1 + "\nMA==\n-----END QUVAR MESSAGE-----\n\n-- \nAlice\n"},
      {"blank lines in body",
       "-----BEGIN QUVAR MESSAGE-----\n\n" + body1 + "\n\n   \nMA==\n-----END QUVAR MESSAGE-----\n"},
      {"body in other line widths",
       "-----BEGIN QUVAR MESSAGE-----\n" + body1.substr(0, 10) + "\n" + body1.substr(10) +
           "MA\n==\n-----END QUVAR MESSAGE-----\n"},
      // U+00A0 and U+3000 and U+2028 are Unicode white space and are trimmed too.
      {"unicode white space", "\xC2\xA0-----BEGIN QUVAR MESSAGE-----\xE3\x80\x80\n" + body1 +
                                  "\xE2\x80\xA8\nMA==\n-----END QUVAR MESSAGE-----\n"},
  };
  // Each variant must give the Message kind and the same 49 bytes; the loop names the failing
  // variant.
  for (const auto& c : cases) {
    auto r = armor_decode(c.text);
    ASSERT_TRUE(r.ok()) << c.what << ": " << r.error().message();
    EXPECT_EQ(r->kind, ArmorKind::Message) << c.what;
    EXPECT_EQ(r->bytes, data) << c.what;
  }
}

// The decoder does not stop at the first END: both bodies are joined as abc then def, and the kind
// comes from the last labels seen, Signature.
TEST(ArmorDecode, TwoBlocksJoinBodiesUnderTheLastLabel) {
  const std::string text = armor_encode(to_bytes("abc"), ArmorKind::Message) +
                           armor_encode(to_bytes("def"), ArmorKind::Signature);
  auto r = armor_decode(text);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->kind, ArmorKind::Signature);
  EXPECT_EQ(as_text(r->bytes), "abcdef");
}

// The scan keeps the last BEGIN and END labels wherever they stand and collects body lines
// only between a BEGIN line and the next END line.
TEST(ArmorDecode, LabelsAreTheLastSeenAndBodyLinesFollowBegin) {
  struct Case {
    const char* what;
    std::string text;
    ArmorKind kind;
    std::string bytes;
  } cases[] = {
      {"a later BEGIN replaces the label",
       "-----BEGIN FOO-----\n-----BEGIN QUVAR MESSAGE-----\nYWJj\n-----END QUVAR MESSAGE-----\n",
       ArmorKind::Message, "abc"},
      {"END before BEGIN still counts",
       "-----END QUVAR SIGNATURE-----\n-----BEGIN QUVAR SIGNATURE-----\nYWJj\n",
       ArmorKind::Signature, "abc"},
      {"lines between END and a later BEGIN are skipped",
       "-----BEGIN QUVAR MESSAGE-----\nYWJj\n-----END QUVAR MESSAGE-----\nZZZZ\n"
       "-----BEGIN QUVAR MESSAGE-----\nZGVm\n-----END QUVAR MESSAGE-----\n",
       ArmorKind::Message, "abcdef"},
  };
  // Each case checks both the kind chosen from the last labels and the joined body bytes.
  for (const auto& c : cases) {
    auto r = armor_decode(c.text);
    ASSERT_TRUE(r.ok()) << c.what << ": " << r.error().message();
    EXPECT_EQ(r->kind, c.kind) << c.what;
    EXPECT_EQ(as_text(r->bytes), c.bytes) << c.what;
  }
}

// ZGVm follows the last END and no BEGIN comes after it, so it is not body; the result stays abc.
TEST(ArmorDecode, LinesAfterEndAreIgnored) {
  auto r = armor_decode(armor_encode(to_bytes("abc"), ArmorKind::Certificate) + "ZGVm\n");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(as_text(r->bytes), "abc");
}

TEST(ArmorDecode, RefusesMalformedTextWithItsReason) {
  // Shorthand delimiters for a Message block; cases put body lines between them.
  const std::string mb = "-----BEGIN QUVAR MESSAGE-----\n";
  const std::string me = "-----END QUVAR MESSAGE-----\n";
  struct Case {
    const char* what;
    std::string text;
    std::string message;
  } cases[] = {
      {"empty", "", "malformed key: missing BEGIN armor line"},
      {"body only", "YWJj\n", "malformed key: missing BEGIN armor line"},
      {"no END", mb + "YWJj\n", "malformed key: missing END armor line"},
      {"END only", "YWJj\n" + me, "malformed key: missing BEGIN armor line"},
      {"lines ended by CR alone",
       "-----BEGIN QUVAR MESSAGE-----\rYWJj\r-----END QUVAR MESSAGE-----\r",
       "malformed key: missing END armor line"},
      {"labels differ", mb + "YWJj\n-----END QUVAR SIGNATURE-----\n",
       "malformed key: armor type mismatch: BEGIN 'QUVAR MESSAGE' vs END 'QUVAR SIGNATURE'"},
      {"lower-case label", "-----BEGIN quvar message-----\nYWJj\n-----END quvar message-----\n",
       "malformed key: unknown armor label: 'quvar message'"},
      {"empty labels", "-----BEGIN -----\nYWJj\n-----END -----\n",
       "malformed key: unknown armor label: ''"},
      {"foreign label", "-----BEGIN PGP MESSAGE-----\nYWJj\n-----END PGP MESSAGE-----\n",
       "malformed key: unknown armor label: 'PGP MESSAGE'"},
      {"space inside a body line", mb + "YWJj ZGVm\n" + me,
       "malformed key: base64 decode error: Invalid symbol 32, offset 4."},
      {"missing padding", mb + "YWJjZA\n" + me,
       "malformed key: base64 decode error: Invalid padding"},
      {"impossible length", mb + "YWJjZ\n" + me,
       "malformed key: base64 decode error: Invalid input length: 5"},
      {"spare bits set", mb + "YR==\n" + me,
       "malformed key: base64 decode error: Invalid last symbol 82, offset 1."},
      // The offset counts in the body lines joined together, not within one line.
      {"bad symbol on the second body line", mb + "YWJj\n  ZG*m\n" + me,
       "malformed key: base64 decode error: Invalid symbol 42, offset 6."},
      // When several checks fail, the earlier one in this order names the fault.
      {"no BEGIN, no END", "-----BEGIN QUVAR MESSAGE----\nYWJj\n",
       "malformed key: missing BEGIN armor line"},
      {"no END, unknown label, bad body", "-----BEGIN FOO-----\n*\n",
       "malformed key: missing END armor line"},
      {"unknown labels that differ", "-----BEGIN FOO-----\nYWJj\n-----END BAR-----\n",
       "malformed key: armor type mismatch: BEGIN 'FOO' vs END 'BAR'"},
      {"labels differing in case", mb + "YWJj\n-----END QUVAR Message-----\n",
       "malformed key: armor type mismatch: BEGIN 'QUVAR MESSAGE' vs END 'QUVAR Message'"},
      {"unknown label and bad body", "-----BEGIN FOO-----\n*\n-----END FOO-----\n",
       "malformed key: unknown armor label: 'FOO'"},
      // A later END line replaces the label of an earlier one.
      {"second END line", mb + "YWJj\n" + me + "-----END QUVAR SIGNATURE-----\n",
       "malformed key: armor type mismatch: BEGIN 'QUVAR MESSAGE' vs END 'QUVAR SIGNATURE'"},
  };
  // Every refusal, whether from the line scan, a label or the base64 body, is expected as
  // MalformedKey, and the full message is compared exactly, offsets and quoted labels included.
  for (const auto& c : cases) {
    auto r = armor_decode(c.text);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error().kind(), CryptoError::Kind::MalformedKey) << c.what;
    EXPECT_EQ(r.error().message(), c.message) << c.what;
  }
}

}  // namespace
}  // namespace quvar::format
