#include "quvar/common/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quvar {
namespace {

const std::string kRep = "\xEF\xBF\xBD";  // U+FFFD

// Each maximal ill-formed subsequence becomes one replacement character; the byte that ends
// it starts the next sequence.
TEST(Utf8, LossyReplacesEachMaximalIllFormedSubsequence) {
  struct Case {
    std::string in;
    std::string want;
    bool valid;
  } cases[] = {
      {"", "", true},
      {"plain ascii", "plain ascii", true},
      {"Zo\xC3\xAB \xE2\x82\xAC \xF0\x9F\x94\x91", "Zo\xC3\xAB \xE2\x82\xAC \xF0\x9F\x94\x91", true},
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF", true},  // U+10FFFF
      {"a\xFFz", "a" + kRep + "z", false},
      {"\x80\xBF", kRep + kRep, false},                       // lone continuation bytes
      {"\xC0\xAF", kRep + kRep, false},                       // overlong lead
      {"\xE0\x80\xAF", kRep + kRep + kRep, false},            // overlong three-byte form
      {"\xED\xA0\x80", kRep + kRep + kRep, false},            // surrogate U+D800
      {"\xF4\x90\x80\x80", kRep + kRep + kRep + kRep, false}, // past U+10FFFF
      {"\xF5\x80", kRep + kRep, false},
      {"\xE2\x82", kRep, false},                              // cut at the end: one
      {"\xF0\x9F\x94", kRep, false},
      {"\xE2\x82z", kRep + "z", false},                       // cut before ASCII
      {"\xF0\x9F\xC3\xAB", kRep + "\xC3\xAB", false},         // cut before a new sequence
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.want) << debug_quote(c.in);
    EXPECT_EQ(utf8_valid(c.in), c.valid) << debug_quote(c.in);
  }
}

TEST(Utf8, SequenceLengthOfTheFirstCharacter) {
  struct Case {
    std::string in;
    std::size_t want;
  } cases[] = {
      {"", 0},
      {"a\xFF", 1},
      {"\xC3\xAB!", 2},
      {"\xE2\x82\xAC\xFF", 3},
      {"\xF0\x9F\x94\x91", 4},
      {"\x80", 0},              // continuation byte
      {"\xE0\x80\xAF", 0},      // overlong
      {"\xED\xA0\x80", 0},      // surrogate
      {"\xF4\x90\x80\x80", 0},  // past U+10FFFF
      {"\xE2\x82", 0},          // cut
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_sequence_length(c.in), c.want) << debug_quote(c.in);
}

TEST(Utf8, FloorNeverCutsASequence) {
  const std::string s = "ab\xE2\x82\xAC" "c";  // a b € c
  struct Case {
    std::size_t max, want;
  } cases[] = {{0, 0}, {2, 2}, {3, 2}, {4, 2}, {5, 5}, {6, 6}, {100, 6}};
  for (const auto& c : cases) EXPECT_EQ(utf8_floor(s, c.max), c.want) << c.max;
}

TEST(DebugQuote, EscapesLikeTheDebuggingFormOfAText) {
  struct Case {
    std::string in;
    const char* want;
  } cases[] = {
      {"", "\"\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"it's", "\"it's\""},
      {"\t\r\n", "\"\\t\\r\\n\""},
      {std::string("\0", 1), "\"\\0\""},
      {"\x01\x1b\x7f", "\"\\u{1}\\u{1b}\\u{7f}\""},
      // Printable non-ASCII stays as it is.
      {"Zo\xC3\xAB \xE2\x82\xAC \xF0\x9F\x94\x91", "\"Zo\xC3\xAB \xE2\x82\xAC \xF0\x9F\x94\x91\""},
      // C1 control, no-break space, soft hyphen, zero-width space, line separator,
      // private use, unassigned.
      {"\xC2\x85", "\"\\u{85}\""},
      {"\xC2\xA0", "\"\\u{a0}\""},
      {"\xC2\xAD", "\"\\u{ad}\""},
      {"\xE2\x80\x8B", "\"\\u{200b}\""},
      {"\xE2\x80\xA8", "\"\\u{2028}\""},
      {"\xEE\x80\x80", "\"\\u{e000}\""},
      {"\xEF\xBF\xBF", "\"\\u{ffff}\""},
      // A combining mark, even after a base letter.
      {"e\xCC\x81", "\"e\\u{301}\""},
      // Bytes that are not UTF-8.
      {"a\xFF", "\"a\\xFF\""},
      {"\xE2\x82", "\"\\xE2\\x82\""},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_quote(c.in), c.want) << c.want;
}

TEST(DebugQuote, OsTextAlsoEscapesTheSingleQuote) {
  EXPECT_EQ(debug_quote_os("it's/\xFF.quvar"), "\"it\\'s/\\xFF.quvar\"");
  EXPECT_EQ(debug_quote_os("a\"b"), "\"a\\\"b\"");
}

}  // namespace
}  // namespace quvar
