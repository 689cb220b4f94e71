#pragma once
// Text rules shared by commands: white space in the Unicode sense (the White_Space property)
// and the comma-separated usage lists of --usage.
#include <string_view>

#include "quvar/crypto/identity.hpp"

namespace quvar::cli {

// The text without its leading white space.
std::string_view trim_unicode_space_start(std::string_view text);
// The text without its leading and trailing white space.
std::string_view trim_unicode_space(std::string_view text);
// Split at every ",", each piece trimmed; names match case-insensitively, and empty or unknown
// names drop out.
crypto::KeyUsage parse_usage_text(std::string_view text);

}  // namespace quvar::cli
