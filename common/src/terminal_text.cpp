#include "quvar/common/terminal_text.hpp"

#include <cstdint>

#include "quvar/common/utf8.hpp"

namespace quvar {
namespace {

constexpr char kHex[] = "0123456789abcdef";

bool is_control(std::uint8_t c) {
  return (c < 0x20 && c != '\t' && c != '\n') || (c >= 0x7f && c <= 0x9f);
}

void append_hex(std::string& out, std::uint8_t b) {
  out += kHex[b >> 4];
  out += kHex[b & 0x0f];
}

}  // namespace

std::string escape_control(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::string_view rest = text.substr(i);
    const std::size_t len = utf8_sequence_length(rest);
    const auto first = static_cast<std::uint8_t>(rest[0]);
    if (len == 0) {
      out += "\\x";
      append_hex(out, first);
      ++i;
      continue;
    }
    // Above ASCII only C1 is looked at: two bytes, 0xc2 0x80 to 0xc2 0x9f.
    std::uint8_t code = 0xff;
    if (len == 1) code = first;
    if (len == 2 && first == 0xc2) code = static_cast<std::uint8_t>(rest[1]);
    if (is_control(code)) {
      out += "\\u{";
      if (code >= 0x10) out += kHex[code >> 4];
      out += kHex[code & 0x0f];
      out += '}';
    } else {
      out += rest.substr(0, len);
    }
    i += len;
  }
  return out;
}

}  // namespace quvar
