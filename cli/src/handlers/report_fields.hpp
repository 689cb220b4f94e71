#pragma once
// Values the key, certificate and container reports show the same way.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quvar/cli/output.hpp"
#include "quvar/crypto/identity.hpp"

namespace quvar::cli {

// "{name} (0x{id:04x})".
std::string suite_with_id(std::string_view name, std::uint16_t id);

// The usage names joined by ", ".
std::string usage_list(crypto::KeyUsage usage);

// The characters of UTF-8 text (bytes that do not continue a character).
std::size_t char_count(std::string_view text);

// The value, or null when there is none.
template <class T>
Json optional_json(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

}  // namespace quvar::cli
