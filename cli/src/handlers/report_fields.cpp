/*
 * Formats values the reports share: a suite name followed by its id as four hex digits, key usage
 * names joined by commas, and a UTF-8 character count that skips continuation bytes.
 */
#include "handlers/report_fields.hpp"

#include <fmt/format.h>

namespace quvar::cli {

std::string suite_with_id(std::string_view name, std::uint16_t id) {
  return fmt::format("{} (0x{:04x})", name, id);
}

std::string usage_list(crypto::KeyUsage usage) {
  std::string out;
  for (const auto& name : crypto::key_usage_to_names(usage)) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

}  // namespace quvar::cli
