#pragma once
// A scan of TOML text for nesting deeper than the configuration allows, run before the TOML
// reader, which recurses once per level and would overflow the stack on a hostile file.
#include <cstddef>
#include <optional>
#include <string_view>

namespace quvar::config {

// Levels a configuration may nest. A key segment (of a dotted key, a table header or a key in an
// inline table) is one level below its parent, an array's elements one below the array, and the
// table that a "[[…]]" header adds one below its array.
inline constexpr std::size_t kMaxNesting = 64;

struct TextPosition {
  std::size_t line = 1;    // from 1
  std::size_t column = 1;  // from 1, in characters
};

// Where the first key or value deeper than kMaxNesting starts, or none. Malformed text is
// scanned leniently: the reader refuses it after this scan has let it through.
std::optional<TextPosition> find_too_deep(std::string_view text);

}  // namespace quvar::config
