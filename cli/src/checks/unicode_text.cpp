#include "checks/unicode_text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quvar::cli {
namespace {

// Byte length of the white-space character the text starts with; 0 when it starts otherwise.
std::size_t leading_space_length(std::string_view t) {
  std::int32_t i = 0;
  UChar32 c = 0;
  U8_NEXT(t.data(), i, static_cast<std::int32_t>(t.size()), c);
  return c >= 0 && u_isUWhiteSpace(c) ? static_cast<std::size_t>(i) : 0;
}

// Byte length of the white-space character the text ends with; 0 when it ends otherwise.
std::size_t trailing_space_length(std::string_view t) {
  auto i = static_cast<std::int32_t>(t.size());
  UChar32 c = 0;
  U8_PREV(t.data(), 0, i, c);
  return c >= 0 && u_isUWhiteSpace(c) ? t.size() - static_cast<std::size_t>(i) : 0;
}

}  // namespace

std::string_view trim_unicode_space_start(std::string_view text) {
  while (!text.empty()) {
    const std::size_t n = leading_space_length(text);
    if (n == 0) break;
    text.remove_prefix(n);
  }
  return text;
}

std::string_view trim_unicode_space(std::string_view text) {
  text = trim_unicode_space_start(text);
  while (!text.empty()) {
    const std::size_t n = trailing_space_length(text);
    if (n == 0) break;
    text.remove_suffix(n);
  }
  return text;
}

crypto::KeyUsage parse_usage_text(std::string_view text) {
  std::vector<std::string> names;
  for (;;) {
    const auto comma = text.find(',');
    names.emplace_back(trim_unicode_space(text.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return crypto::key_usage_from_names(names);
}

}  // namespace quvar::cli
