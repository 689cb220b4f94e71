#pragma once
// Key identifiers, usage flags and identity fingerprints.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quvar/common/bytes.hpp"
#include "quvar/common/fingerprint.hpp"
#include "quvar/common/io_error.hpp"
#include "quvar/common/result.hpp"
#include "quvar/crypto/suite.hpp"

namespace quvar::crypto {

// A random version-4 UUID, lower-case, 36 characters.
Result<std::string, IoError> new_key_id();

struct KeyUsage {
  static constexpr std::uint8_t kEncrypt = 1, kDecrypt = 2, kSign = 4, kVerify = 8;
  std::uint8_t bits = 0;
  bool has(std::uint8_t flag) const { return (bits & flag) != 0; }
  friend bool operator==(KeyUsage, KeyUsage) = default;
};

KeyUsage key_usage_from_names(const std::vector<std::string>& names);
std::vector<std::string> key_usage_to_names(KeyUsage usage);

struct KeyIdentity {
  std::string subject;
  std::optional<std::string> display_name;
  std::optional<std::string> organization;
};

// Only '"' and '\' are escaped; everything else is copied unchanged.
std::string json_quote(std::string_view text);
// The exact text that identity_fingerprint hashes.
std::string identity_canonical_text(const KeyIdentity& identity, SuiteId suite,
                                    ByteView kem_public_key, ByteView sig_public_key);
Fingerprint identity_fingerprint(const KeyIdentity& identity, SuiteId suite,
                                 ByteView kem_public_key, ByteView sig_public_key);

}  // namespace quvar::crypto
