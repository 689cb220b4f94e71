#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace quvar {

// True when the bytes are well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool utf8_valid(std::string_view bytes);
// Replaces each maximal ill-formed subsequence with U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// Length of the well-formed sequence the bytes start with (1 for ASCII); 0 when they start
// ill-formed or are empty.
std::size_t utf8_sequence_length(std::string_view bytes);
// The code point of one well-formed sequence (as utf8_sequence_length measures it).
char32_t utf8_code_point(std::string_view sequence);
// Length of the longest prefix of at most max_bytes that does not cut a UTF-8 sequence.
std::size_t utf8_floor(std::string_view text, std::size_t max_bytes);
// Quoted, escaped form for debugging output: "a\"b\n", "\u{ad}"; bytes that are not UTF-8
// become \xFF.
std::string debug_quote(std::string_view text);
// The same for a file-system path or other raw OS text, which also escapes "'".
std::string debug_quote_os(std::string_view bytes);

}  // namespace quvar
