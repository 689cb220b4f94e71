#pragma once
// τ datum files (.qtau): the wrapped seed that orders the sections of an MTE envelope.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quvar/common/result.hpp"
#include "quvar/crypto/error.hpp"
#include "quvar/crypto/wrap.hpp"
#include "quvar/format/files.hpp"
#include "quvar/format/records.hpp"

namespace quvar::format {

struct QTauFile {
  std::string type = "qtau";
  std::string version = "1.0";
  std::uint16_t suite_id = 0;
  std::string suite_name;
  std::string key_fingerprint;  // 64 lower-case hex digits of the bundle's fingerprint
  std::uint8_t section_count = 0;
  std::string policy_label;
  std::string created_at;
  std::optional<std::string> expires_at;
  crypto::KdfParams kdf;
  crypto::EncryptedBlob tau_encrypted;  // holds tau_secret_to_json of the secret

  bool operator==(const QTauFile&) const = default;
};

// The secret inside `tau_encrypted`.
struct TauSecret {
  std::string decoding_seed;  // Base64 of 32 bytes
  std::uint8_t policy_id = 0;
  bool operator==(const TauSecret&) const = default;
};

// "default" 0, "archive" 1, "high-assurance" 2.
std::optional<std::uint8_t> tau_policy_id(std::string_view label);

// Io, Json, or MalformedKey "expected type 'qtau', got '{}'".
Result<QTauFile, CryptoError> load_tau_file(const std::filesystem::path& path);
// In place, mode 0600 before the first byte, flushed to disk before it is closed.
Result<void, CryptoError> save_tau_file(const std::filesystem::path& path, const QTauFile& tau);
Result<QTauFile, JsonError> tau_file_from_json(std::string_view text);
std::string tau_file_to_json(const QTauFile& tau);

// {"decoding_seed":"...","policy_id":N}: compact, no whitespace.
std::string tau_secret_to_json(const TauSecret& secret);
Result<TauSecret, JsonError> tau_secret_from_json(std::string_view text);

}  // namespace quvar::format
