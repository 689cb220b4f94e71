/*
 * Pins the exact bytes written by the CLI output helpers. These cover JSON (sorted keys, two-space
 * indent, control escapes, UTF-8 checks), the heading escapes, the boxed Field/Value table,
 * terminal column widths and fingerprint grouping. Functions that write to stdout are checked
 * through gtest's stdout capture. render_table and pretty_json return their text without a final
 * newline, while print_table and print_json add one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quvar/cli/output.hpp"

namespace quvar::cli {
namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

// The keys are inserted as b, a, c but come out sorted; an empty object and an empty array stay on
// one line as {} and [].
TEST(PrintJson, SortsKeysAndIndentsByTwo) {
  Json obj = Json::object();
  obj["b"] = 1;
  obj["a"] = Json::array({true, nullptr, "x"});
  obj["c"] = Json::object({{"z", Json::object()}, {"y", Json::array()}});
  CaptureStdout();
  ASSERT_TRUE(print_json(obj).ok());
  EXPECT_EQ(GetCapturedStdout(),
            "{\n"
            "  \"a\": [\n"
            "    true,\n"
            "    null,\n"
            "    \"x\"\n"
            "  ],\n"
            "  \"b\": 1,\n"
            "  \"c\": {\n"
            "    \"y\": [],\n"
            "    \"z\": {}\n"
            "  }\n"
            "}\n");
}

TEST(PrintJson, EscapesControlsOnlyAndKeepsNonAscii) {
  Json obj = {{"s", std::string("q\"b\\ \b\t\n\f\r \x01\x1f é τ 🌀")},
              {"inf", std::numeric_limits<double>::infinity()},
              {"nan", std::nan("")}};
  auto text = pretty_json(obj);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text,
            "{\n"
            "  \"inf\": null,\n"
            "  \"nan\": null,\n"
            "  \"s\": \"q\\\"b\\\\ \\b\\t\\n\\f\\r \\u0001\\u001f é τ 🌀\"\n"
            "}");
}

// Byte 0xff cannot start a UTF-8 sequence, so print_json returns an error naming UTF-8 instead of
// writing anything substituted.
TEST(PrintJson, InvalidUtf8IsTheCallersError) {
  auto r = print_json(Json(std::string("bad \xff")));
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find("UTF-8"), std::string::npos) << r.error().message;
}

TEST(PrintJsonArray, EmptyAndNested) {
  CaptureStdout();
  // An empty array prints as "[]" on one line; nested objects indent a further two spaces.
  ASSERT_TRUE(print_json_array({}).ok());
  ASSERT_TRUE(print_json_array({Json{{"k", 1}}, Json("two")}).ok());
  EXPECT_EQ(GetCapturedStdout(),
            "[]\n"
            "[\n"
            "  {\n"
            "    \"k\": 1\n"
            "  },\n"
            "  \"two\"\n"
            "]\n");
}

// The escapes are written even though captured stdout is no terminal; only the table colour is
// chosen by the caller.
TEST(PrintHeading, AlwaysWritesTheEscapes) {
  CaptureStdout();  // not a terminal
  print_heading("Key bundle");
  EXPECT_EQ(GetCapturedStdout(), "\x1b[33m\x1b[1mKey bundle\x1b[0m\x1b[39m\n");
}

// The column widths come from the widest of header and cells: "suite" is as wide as "Field", and
// "PQ5" is padded to five. A single row has no separator line.
TEST(PrintTable, SingleRowIntoAFile) {
  CaptureStdout();
  print_table({{"suite", "PQ5"}});
  EXPECT_EQ(GetCapturedStdout(),
            "┌───────┬───────┐\n"
            "│ Field ┆ Value │\n"
            "╞═══════╪═══════╡\n"
            "│ suite ┆ PQ5   │\n"
            "└───────┴───────┘\n");
}

// Only the label text sits inside the colour escapes; the padding and borders stay outside them.
TEST(RenderTable, ColourWrapsOnlyTheLabelText) {
  EXPECT_EQ(render_table({{"suite", "PQ5"}}, true),
            "┌───────┬───────┐\n"
            "│ Field ┆ Value │\n"
            "╞═══════╪═══════╡\n"
            "│ \x1b[38;5;11msuite\x1b[39m ┆ PQ5   │\n"
            "└───────┴───────┘");
}

// "fingerprint" is 11 columns, so the first column grows to 13 with its padding; rows are divided
// by a dashed line that the header's double line replaces after the header.
TEST(RenderTable, RowsSeparatorsAndWideLabels) {
  EXPECT_EQ(render_table({{"fingerprint", "ab"}, {"id", "x"}}, false),
            "┌─────────────┬───────┐\n"
            "│ Field       ┆ Value │\n"
            "╞═════════════╪═══════╡\n"
            "│ fingerprint ┆ ab    │\n"
            "├╌╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌┤\n"
            "│ id          ┆ x     │\n"
            "└─────────────┴───────┘");
}

TEST(RenderTable, ALineBreakInACellIsShownEscapedAndTheRowStaysOneLine) {
  // "名前" is four columns wide, "é" (e + combining acute) one; the escapes count as written.
  EXPECT_EQ(render_table({{"名前", "one\ntwo lines"}, {"e\xcc\x81", "🌀"}}, false),
            "┌───────┬───────────────────┐\n"
            "│ Field ┆ Value             │\n"
            "╞═══════╪═══════════════════╡\n"
            "│ 名前  ┆ one\\u{a}two lines │\n"
            "├╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌┤\n"
            "│ e\xcc\x81     ┆ 🌀                │\n"
            "└───────┴───────────────────┘");
}

TEST(RenderTable, ControlsInALabelAreColouredAsOneLineAndBidiControlsCannotReorderIt) {
  // U+202E would otherwise take no column and turn the rest of the line around.
  EXPECT_EQ(render_table({{"a\nbb", "x\xe2\x80\xae"
                                    "yz"}},
                         true),
            "┌──────────┬─────────────┐\n"
            "│ Field    ┆ Value       │\n"
            "╞══════════╪═════════════╡\n"
            "│ \x1b[38;5;11ma\\u{a}bb\x1b[39m ┆ x\\u{202e}yz │\n"
            "└──────────┴─────────────┘");
}

// With no rows, only the header block and the bottom border remain.
TEST(RenderTable, NoRowsStillHasHeader) {
  EXPECT_EQ(render_table({}, true),
            "┌───────┬───────┐\n"
            "│ Field ┆ Value │\n"
            "╞═══════╪═══════╡\n"
            "└───────┴───────┘");
}

// Wide characters count two columns: "🔑 key" is 2 + 1 + 3 = 6, and the zero-width space counts
// none.
TEST(DisplayWidth, CountsTerminalColumns) {
  EXPECT_EQ(display_width(""), 0u);
  EXPECT_EQ(display_width("abc"), 3u);
  EXPECT_EQ(display_width("τ"), 1u);
  EXPECT_EQ(display_width("日本"), 4u);
  EXPECT_EQ(display_width("🔑 key"), 6u);
  EXPECT_EQ(display_width("a\xe2\x80\x8b" "b"), 2u);  // zero-width space
}

// The short form keeps the first 16 bytes. The grouped form puts a space after every 8 bytes, with
// none at the end, so "0123456789" becomes "01234567 89". Cuts count bytes and never split a UTF-8
// sequence.
TEST(FormatFingerprint, ShortAndGrouped) {
  const std::string fp = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  struct Case {
    std::string in;
    bool short_form;
    std::string out;
  } cases[] = {
      {fp, true, "0123456789abcdef"},
      {fp, false,
       "01234567 89abcdef 01234567 89abcdef 01234567 89abcdef 01234567 89abcdef"},
      {"0123456789", false, "01234567 89"},
      {"0123456789", true, "0123456789"},
      {"", false, ""},
      {"", true, ""},
      {"12345678", false, "12345678"},
      // "é" straddles bytes 7..8: both pieces around the cut become empty.
      {"abcdefgé12345", false, " "},
      {"abcdefgh\xc3\xa9zzzzzz", false, "abcdefgh \xc3\xa9zzzzzz"},
      // the 17th byte is inside "é": cut before it
      {"0123456789abcdeé", true, "0123456789abcde"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(format_fingerprint(c.in, c.short_form), c.out) << c.in << " short=" << c.short_form;
}

}  // namespace
}  // namespace quvar::cli

namespace quvar::cli {
namespace {

// Unlike print_json, the signature record keeps its own field order, not a sorted one. The type
// and version fields are written although the struct sets neither, and suite_id 0x0101 is printed
// in decimal as 257.
TEST(PrintSignatureJson, KeepsTheRecordFieldOrder) {
  format::SignatureFile sig;
  sig.suite_id = 0x0101;
  sig.suite_name = "PQ5";
  sig.algorithm = "ML-DSA-87";
  sig.signer_fingerprint = std::string(64, 'a');
  sig.created_at = "2025-01-02T03:04:05Z";
  sig.context = "release";
  sig.signature = "AAEC";
  CaptureStdout();
  ASSERT_TRUE(print_signature_json(sig).ok());
  EXPECT_EQ(GetCapturedStdout(),
            "{\n"
            "  \"type\": \"qsig\",\n"
            "  \"version\": \"1.0\",\n"
            "  \"suite_id\": 257,\n"
            "  \"suite_name\": \"PQ5\",\n"
            "  \"algorithm\": \"ML-DSA-87\",\n"
            "  \"signer_fingerprint\": \"" + std::string(64, 'a') + "\",\n"
            "  \"created_at\": \"2025-01-02T03:04:05Z\",\n"
            "  \"context\": \"release\",\n"
            "  \"signature\": \"AAEC\"\n"
            "}\n");
}

}  // namespace
}  // namespace quvar::cli
