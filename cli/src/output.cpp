/*
 * Writes the command line's output: text on standard output, lines on standard error,
 * ANSI-coloured strings, pretty JSON and box-drawn two-column tables. Every standard output write
 * here goes through write_stdout, which flushes at once and keeps the errno of the first failure
 * in a file-level variable. main reads that errno back through first_stdout_error after the
 * command, to name the first cause. The colour helpers escape control characters in their text, so
 * only their own colour sequences act on the terminal. Tables are laid out by display_width, which
 * counts terminal columns rather than bytes.
 */
#include "quvar/cli/output.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "quvar/common/fingerprint.hpp"
#include "quvar/common/io_error.hpp"
#include "quvar/common/terminal_text.hpp"
#include "quvar/common/utf8.hpp"

namespace quvar::cli {
namespace {

// Colour 11 of the 256-colour palette, used for table labels; kDefaultFg restores only the
// foreground and leaves other attributes alone.
constexpr std::string_view kYellow256 = "\x1b[38;5;11m";
constexpr std::string_view kDefaultFg = "\x1b[39m";

// n copies of piece; an n of zero gives an empty string.
std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

}  // namespace

namespace {
// Holds the first failing errno on standard output; once it is nonzero it is not overwritten, so a
// later failure cannot hide the first cause.
int g_first_stdout_error = 0;

AppError stdout_failure() {
  // errno is read before anything else can change it.
  const int err = errno;
  if (g_first_stdout_error == 0) g_first_stdout_error = err;
  return AppError::context("failed to write to standard output", IoError::from_errno(err).message());
}
}  // namespace

int first_stdout_error() { return g_first_stdout_error; }

Result<void, AppError> write_stdout(std::string_view bytes) {
  // Empty input skips fwrite but still flushes; flushing on every call makes a failure surface at
  // the write that caused it.
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size())
    return Err{stdout_failure()};
  if (std::fflush(stdout) != 0) return Err{stdout_failure()};
  return {};
}

Result<void, AppError> print_line(std::string_view text) {
  std::string line(text);
  line += '\n';
  return write_stdout(line);
}

void eprint_line(std::string_view text) {
  std::string line(text);
  line += '\n';
  // Write errors on standard error are ignored.
  std::fwrite(line.data(), 1, line.size(), stderr);
}

namespace {
// The commands' own lines quote paths and names from outside: only the colour sequences around
// the text reach the terminal as sequences.
std::string coloured(std::string_view sgr, std::string_view text) {
  // Closes with the default foreground code 39 only, so bold or other attributes set outside are
  // kept.
  return std::string(sgr) + escape_control(text) + "\x1b[39m";
}
}  // namespace

std::string green(std::string_view text) { return coloured("\x1b[32m", text); }
std::string red(std::string_view text) { return coloured("\x1b[31m", text); }
std::string yellow(std::string_view text) { return coloured("\x1b[33m", text); }
std::string cyan(std::string_view text) { return coloured("\x1b[36m", text); }
// Fixed text, so nothing is escaped; the trailing code 0 also clears the bold.
std::string ok_mark() { return "\x1b[1m\x1b[32m[OK]\x1b[39m\x1b[0m"; }
std::string fail_mark() { return "\x1b[1m\x1b[31m[FAIL]\x1b[39m\x1b[0m"; }

Result<std::string, AppError> pretty_json(const Json& value) {
  std::string out;
  out.reserve(128);
  try {
    // Indent of 2 with non-ASCII kept as UTF-8; the strict handler throws on invalid UTF-8 in a
    // string, and that becomes an AppError instead of an exception leaving the command.
    out = value.dump(2, ' ', false, Json::error_handler_t::strict);
  } catch (const Json::exception& e) {
    return Err{AppError(e.what())};
  }
  return out;
}

Result<void, AppError> print_json(const Json& value) {
  QUVAR_TRY(std::string text, pretty_json(value));
  text += '\n';
  return write_stdout(text);
}

Result<void, AppError> print_json_array(const std::vector<Json>& values) {
  return print_json(Json(values));
}

Result<void, AppError> print_signature_json(const format::SignatureFile& sig) {
  std::string text = format::signature_file_to_json(sig);
  text += '\n';
  return write_stdout(text);
}

// The write result is dropped, but write_stdout still records a failure, and main reports it at
// exit.
void print_heading(std::string_view text) {
  std::string line = "\x1b[33m\x1b[1m";
  line += escape_control(text);
  line += "\x1b[0m\x1b[39m\n";
  (void)write_stdout(line);
}

// Counts terminal columns. An ill-formed sequence counts 1; C0 and C1 controls, combining and
// enclosing marks, format characters other than the soft hyphen, and the Hangul vowel and final
// jamo U+1160 to U+11FF count 0; East Asian wide or fullwidth characters count 2; all others count
// 1. "e" followed by U+0301 is 1 column and a CJK ideograph is 2.
std::size_t display_width(std::string_view text) {
  std::size_t width = 0;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto len = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < len) {
    UChar32 c;
    U8_NEXT(s, i, len, c);
    if (c < 0) {
      width += 1;  // shown as one replacement character
      continue;
    }
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) continue;
    const auto cat = u_charType(c);
    if (cat == U_NON_SPACING_MARK || cat == U_ENCLOSING_MARK ||
        (cat == U_FORMAT_CHAR && c != 0x00AD) || (c >= 0x1160 && c <= 0x11FF))
      continue;
    const auto eaw = u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH);
    width += (eaw == U_EA_WIDE || eaw == U_EA_FULLWIDTH) ? 2 : 1;
  }
  return width;
}

// Colour only when standard output is a terminal and NO_COLOR is unset or empty.
bool table_colour_enabled() {
  if (::isatty(STDOUT_FILENO) == 0) return false;
  const char* no_color = std::getenv("NO_COLOR");
  return no_color == nullptr || *no_color == '\0';
}

std::string render_table(const std::vector<TableRow>& rows, bool colour) {
  struct Row {
    std::string label, value;
    bool data;
  };
  std::vector<Row> all;
  all.reserve(rows.size() + 1);
  // The header row counts toward the widths, so each column is at least five wide, the width of
  // "Field" and "Value".
  all.push_back({"Field", "Value", false});
  // Cells hold text from files: their control characters (line breaks included) are shown, not
  // obeyed, so every row is one line.
  for (const auto& [label, value] : rows)
    all.push_back({escape_control(label), escape_control(value), true});

  std::size_t w1 = 0, w2 = 0;
  for (const auto& r : all) {
    w1 = std::max(w1, display_width(r.label));
    w2 = std::max(w2, display_width(r.value));
  }
  // One space of padding on each side: labels up to 7 columns give w1 = 7 and a rule segment of 9.
  const std::size_t c1 = w1 + 2, c2 = w2 + 2;

  auto rule = [&](std::string_view left, std::string_view fill, std::string_view cross,
                  std::string_view right) {
    return std::string(left) + repeat(fill, c1) + std::string(cross) + repeat(fill, c2) +
           std::string(right);
  };
  auto cell = [](std::string_view text, std::size_t width, bool yellow) {
    std::string padded(text);
    // width is the maximum over these same escaped strings, so the subtraction never goes below
    // zero.
    padded += std::string(width - display_width(text), ' ');
    if (!yellow) return " " + padded + " ";
    // The colour codes wrap only the padded text and add no columns.
    return " " + std::string(kYellow256) + padded + std::string(kDefaultFg) + " ";
  };

  std::string out = rule("┌", "─", "┬", "┐");
  for (std::size_t i = 0; i < all.size(); ++i) {
    const Row& r = all[i];
    out += "\n│" + cell(r.label, w1, colour && r.data) + "┆" + cell(r.value, w2, false) + "│";
    // A double rule goes under the header and dashed rules between data rows; there is none after
    // the last row, where the bottom border follows.
    if (i == 0)
      out += "\n" + rule("╞", "═", "╪", "╡");
    else if (i + 1 < all.size())
      out += "\n" + rule("├", "╌", "┼", "┤");
  }
  out += "\n" + rule("└", "─", "┴", "┘");
  return out;
}

// Colour is decided from standard output, the stream the table goes to.
void print_table(const std::vector<TableRow>& rows) {
  (void)write_stdout(render_table(rows, table_colour_enabled()) + "\n");
}

std::string format_fingerprint(std::string_view fp, bool short_form) {
  return short_form ? short_fingerprint_text(fp) : grouped_fingerprint_text(fp);
}

}  // namespace quvar::cli
