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
      {"tab\tand\nline feed stay", "tab\tand\nline feed stay"},
      {std::string("nul\0cr\rdel\x7f", 11), "nul\\u{0}cr\\u{d}del\\u{7f}"},
      {"\x1f", "\\u{1f}"},
      // C1 as UTF-8: U+0080, U+009B (CSI), U+009F; U+00A0 is not a control.
      {"\xc2\x80\xc2\x9b\xc2\x9f\xc2\xa0", "\\u{80}\\u{9b}\\u{9f}\xc2\xa0"},
      // Bytes outside UTF-8, a lone CSI byte among them.
      {"a\x9b"
       "b\xff",
       "a\\x9bb\\xff"},
      {"Zo\xc3\xab \xe2\x9c\x93 \xf0\x9f\x94\x91", "Zo\xc3\xab \xe2\x9c\x93 \xf0\x9f\x94\x91"},
      // A backslash is not a control: text that merely looks escaped stays as it is.
      {"C:\\keys\\u{1b}", "C:\\keys\\u{1b}"},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_control(c.in), c.out) << c.out;
}

}  // namespace
}  // namespace quvar
