/*
 * Validates and slices UTF-8 by hand and quotes text for debugging. next_sequence is the one
 * decoder: it returns a sequence length, or the negated length of the ill-formed prefix.
 * utf8_valid, utf8_lossy, utf8_sequence_length and quote all step through text by its result.
 * Which code points get escaped is decided from ICU properties.
 */
#include "quvar/common/utf8.hpp"

#include <cstdint>
#include <cstdio>

#include <unicode/uchar.h>

namespace quvar {
namespace {

// Length of the well-formed sequence starting at i, or the length of the maximal ill-formed
// prefix as a negative number (at least 1).
long next_sequence(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  std::uint8_t c = b(i);
  if (c < 0x80) return 1;
  int need;
  // lo and hi bound the second byte only. Narrowing them for E0, ED, F0 and F4 rejects overlong
  // forms, surrogates and code points above U+10FFFF.
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    // C0, C1, F5-FF and stray continuation bytes are ill-formed one byte at a time.
    return -1;
  }
  for (int k = 1; k <= need; ++k) {
    // A truncated sequence reports the bytes seen so far; E2 82 at the end of the text returns -2.
    if (i + k >= s.size()) return -k;
    std::uint8_t d = b(i + k);
    // Example: E0 80 fails at the first continuation byte, which is below A0, and returns -1, so
    // lossy output replaces only the lead byte.
    if (k == 1 ? (d < lo || d > hi) : (d < 0x80 || d > 0xBF)) return -k;
  }
  return need + 1;
}

std::string fmt_hex_byte(std::uint8_t b) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\x%02X", b);
  return buf;
}

}  // namespace

bool utf8_valid(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    long n = next_sequence(s, i);
    if (n < 0) return false;
    i += static_cast<std::size_t>(n);
  }
  return true;
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    long n = next_sequence(s, i);
    if (n > 0) {
      out.append(s.substr(i, static_cast<std::size_t>(n)));
      i += static_cast<std::size_t>(n);
    } else {
      // Each maximal ill-formed prefix becomes a single U+FFFD.
      out += "\xEF\xBF\xBD";
      i += static_cast<std::size_t>(-n);
    }
  }
  return out;
}

std::size_t utf8_sequence_length(std::string_view s) {
  if (s.empty()) return 0;
  const long n = next_sequence(s, 0);
  // Zero means the text is empty or starts ill-formed.
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

std::size_t utf8_floor(std::string_view s, std::size_t max_bytes) {
  // Cuts to at most max_bytes; text already that short is kept whole.
  if (max_bytes >= s.size()) return s.size();
  std::size_t n = max_bytes;
  while (n > 0 && (static_cast<std::uint8_t>(s[n]) & 0xC0) == 0x80) --n;
  return n;
}

namespace {

// Characters the debugging form writes as \u{...}: combining marks, controls, format and
// private-use characters, unassigned code points and every separator but the plain space.
bool escaped_as_code_point(UChar32 c) {
  // Checked before the general category, so grapheme extenders are escaped whatever their
  // category.
  if (u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND)) return true;
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return true;
    case U_SPACE_SEPARATOR:
      return c != ' ';
    default:
      return false;
  }
}

std::string quote(std::string_view bytes, bool escape_single_quote) {
  std::string out = "\"";
  for (std::size_t i = 0; i < bytes.size();) {
    const long n = next_sequence(bytes, i);
    if (n < 0) {
      // Bytes that are not UTF-8 are shown one by one.
      for (long k = 0; k < -n; ++k)
        out += fmt_hex_byte(static_cast<std::uint8_t>(bytes[i + static_cast<std::size_t>(k)]));
      i += static_cast<std::size_t>(-n);
      continue;
    }
    const std::string_view seq = bytes.substr(i, static_cast<std::size_t>(n));
    i += static_cast<std::size_t>(n);
    const auto c = static_cast<UChar32>(utf8_code_point(seq));
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\0': out += "\\0"; continue;
      // Only the OS form escapes the single quote; debug_quote writes it bare.
      case '\'':
        out += escape_single_quote ? "\\'" : "'";
        continue;
      default: break;
    }
    if (escaped_as_code_point(c)) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
      out += buf;
    } else {
      out += seq;
    }
  }
  return out + "\"";
}

}  // namespace

char32_t utf8_code_point(std::string_view seq) {
  const auto b = [&](std::size_t k) {
    return static_cast<char32_t>(static_cast<std::uint8_t>(seq[k]));
  };
  switch (seq.size()) {
    case 1: return b(0);
    case 2: return (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
    case 3: return (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
    // Any size other than 1-3 is decoded as a four-byte sequence.
    default: return (b(0) & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
  }
}

std::string debug_quote(std::string_view text) { return quote(text, false); }

std::string debug_quote_os(std::string_view bytes) { return quote(bytes, true); }

}  // namespace quvar
