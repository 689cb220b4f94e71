#pragma once
// Text from files and requests on its way to a terminal. A subject, label or name may carry
// control characters that a terminal obeys (retitling, cursor moves, colours that hide text), so
// human output and error messages show them as visible escapes; JSON output keeps the exact
// value.
#include <string>
#include <string_view>

namespace quvar {

// Control characters become "\u{XX}" with the code point in lower-case hex: C0 but tab and line
// feed (U+0000 to U+001F), DEL (U+007F) and C1 (U+0080 to U+009F). A byte that is not part of
// well-formed UTF-8 becomes "\xXX" (a lone 0x9b byte is CSI to some terminals). Everything else,
// the backslash included, is copied unchanged.
std::string escape_control(std::string_view text);

}  // namespace quvar
