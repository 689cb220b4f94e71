#include "quvar/common/terminal_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quvar {
namespace {

TEST(EscapeControl, ShowsControlCharactersVisiblyAndKeepsEverythingElse) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"alice@example.org", "alice@example.org"},
      {"", ""},
      // A window-title sequence: ESC ] 0 ; ... BEL.
      {"\x1b]0;PWNED\x07", "\\u{1b}]0;PWNED\\u{7}"},
      // A forged second line, a carriage return that overwrites, a tab that shifts columns.
      {"x\nerror: forged", "x\\u{a}error: forged"},
      {"tab\tcr\r", "tab\\u{9}cr\\u{d}"},
      {std::string("nul\0del\x7f", 8), "nul\\u{0}del\\u{7f}"},
      {"\x1f", "\\u{1f}"},
      // C1 as UTF-8: U+0080, U+009B (CSI), U+009F; U+00A0 is not a control.
      {"\xc2\x80\xc2\x9b\xc2\x9f\xc2\xa0", "\\u{80}\\u{9b}\\u{9f}\xc2\xa0"},
      // Bidirectional controls: every embedding, override and isolate; their neighbours
      // U+2029, U+202F, U+2065 and U+206A stay.
      {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad\xe2\x80\xae",
       "\\u{202a}\\u{202b}\\u{202c}\\u{202d}\\u{202e}"},
      {"\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", "\\u{2066}\\u{2067}\\u{2068}\\u{2069}"},
      {"invoice\xe2\x80\xae"
       "fdp.exe",
       "invoice\\u{202e}fdp.exe"},
      {"\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",
       "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
      // Bytes outside UTF-8, a lone CSI byte among them.
      {"a\x9b"
       "b\xff",
       "a\\x9bb\\xff"},
      {"Zo\xc3\xab \xe2\x9c\x93 \xf0\x9f\x94\x91", "Zo\xc3\xab \xe2\x9c\x93 \xf0\x9f\x94\x91"},
      // A backslash is not a control: text that merely looks escaped stays as it is.
      {"C:\\keys\\u{1b}", "C:\\keys\\u{1b}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escape_control(c.in), c.out) << c.out;
    // Shown text escaped once more is unchanged: a caller may escape what a helper escaped.
    EXPECT_EQ(escape_control(c.out), c.out) << c.out;
  }
}

}  // namespace
}  // namespace quvar
