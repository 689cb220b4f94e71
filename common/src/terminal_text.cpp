#include "quvar/common/terminal_text.hpp"

#include <cstdint>

#include "quvar/common/utf8.hpp"

namespace quvar {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// C0 (tab, line feed and carriage return included), DEL, C1, and the bidirectional embeddings,
// overrides and isolates, which reorder what follows them on the line.
bool is_escaped(std::uint32_t c) {
  return c < 0x20 || (c >= 0x7f && c <= 0x9f) || (c >= 0x202a && c <= 0x202e) ||
         (c >= 0x2066 && c <= 0x2069);
}

// Lower-case hex without leading zeros.
void append_hex(std::string& out, std::uint32_t v) {
  int shift = 28;
  while (shift > 0 && ((v >> shift) & 0x0f) == 0) shift -= 4;
  for (; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0x0f];
}

}  // namespace

std::string escape_control(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::string_view rest = text.substr(i);
    const std::size_t len = utf8_sequence_length(rest);
    if (len == 0) {
      out += "\\x";
      const auto b = static_cast<std::uint8_t>(rest[0]);
      out += kHex[b >> 4];
      out += kHex[b & 0x0f];
      ++i;
      continue;
    }
    const std::uint32_t c = utf8_code_point(rest.substr(0, len));
    if (is_escaped(c)) {
      out += "\\u{";
      append_hex(out, c);
      out += '}';
    } else {
      out += rest.substr(0, len);
    }
    i += len;
  }
  return out;
}

}  // namespace quvar
