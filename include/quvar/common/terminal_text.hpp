#pragma once
// Text from files, requests and the command line on its way to a terminal. A subject, label,
// path or configuration value may carry characters that a terminal obeys (retitling, cursor
// moves, colours that hide text, line breaks that forge a line, bidirectional overrides that
// reorder what is shown), so human output and error messages show them as visible escapes;
// JSON output keeps the exact value.
#include <string>
#include <string_view>

namespace quvar {

// Escaped as "\u{X}" with the code point in lower-case hex: C0 (U+0000 to U+001F, tab, line
// feed and carriage return included), DEL (U+007F), C1 (U+0080 to U+009F) and the
// bidirectional controls U+202A to U+202E and U+2066 to U+2069. A byte that is not part of
// well-formed UTF-8 becomes "\xXX" (a lone 0x9b byte is CSI to some terminals). Everything
// else, the backslash included, is copied unchanged, so the result holds no line break and
// escaping it again changes nothing.
std::string escape_control(std::string_view text);

}  // namespace quvar
