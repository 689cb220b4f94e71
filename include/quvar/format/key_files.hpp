#pragma once
// Private key files (.qkey) and public key files (.qpub).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quvar/common/result.hpp"
#include "quvar/crypto/error.hpp"
#include "quvar/crypto/identity.hpp"
#include "quvar/crypto/wrap.hpp"
#include "quvar/format/atomic_file.hpp"
#include "quvar/format/files.hpp"
#include "quvar/format/json.hpp"
#include "quvar/format/records.hpp"

namespace quvar::format {

// A whole key bundle; both secrets wrapped under one passphrase and `kdf`.
struct QKeyFile {
  std::string type = "qkey";
  std::string version = "1.0";
  std::uint16_t suite_id = 0;
  std::string suite_name;
  std::string subject;
  std::optional<std::string> display_name;
  std::optional<std::string> organization;
  std::string key_id;
  std::string fingerprint;  // 64 lower-case hex digits
  crypto::KdfParams kdf;
  crypto::EncryptedBlob kem_secret_encrypted;
  crypto::EncryptedBlob sig_secret_encrypted;
  std::string kem_public_key;  // Base64
  std::string sig_public_key;  // Base64
  crypto::KeyUsage key_usage;
  ExportPolicy export_policy = ExportPolicy::NonExportable;
  bool hardware_bound = false;
  std::string created_at;
  std::optional<std::string> expires_at;

  bool operator==(const QKeyFile&) const = default;
};

// The shareable half of a bundle; also embedded whole in every certificate.
struct QPubFile {
  std::string type = "qpub";
  std::string version = "1.0";
  std::uint16_t suite_id = 0;
  std::string suite_name;
  std::string subject;
  std::optional<std::string> display_name;
  std::optional<std::string> organization;
  std::string key_id;
  std::string fingerprint;
  std::string kem_public_key;
  std::string sig_public_key;
  crypto::KeyUsage key_usage;
  std::optional<std::string> policy_hash;  // carried, never interpreted
  std::string created_at;
  std::optional<std::string> expires_at;

  bool operator==(const QPubFile&) const = default;
};

// ---- private key files ----

// Io, Json, or MalformedKey "expected type 'qkey', got '{}'".
Result<QKeyFile, CryptoError> load_key_file(const std::filesystem::path& path,
                                            RecordSource source = RecordSource::Named);
// The same record from a text; "type" must be there but is not compared.
Result<QKeyFile, JsonError> key_file_from_json(std::string_view text);
std::string key_file_to_json(const QKeyFile& key);
// Reads the next value as a QKeyFile (for records that embed one).
Result<QKeyFile, JsonError> read_key_file_value(json::Reader& r);
json::Value key_file_value(const QKeyFile& key);
// Atomic replacement (atomic_file.hpp), messages naming "{stem}.qkey.tmp" in the same
// directory, mode 0600 before the first byte, flushed to disk before the rename. Errors:
// "failed to write temp key file {}", "failed to rename {} -> {}".
Result<void, FileWriteError> write_key_file(const std::filesystem::path& target,
                                            const QKeyFile& key);
// The same, stopped before the rename: the temporary is written; commit it, or add it to an
// AtomicBundle to replace it together with other files.
Result<AtomicFile, FileWriteError> prepare_key_file(const std::filesystem::path& target,
                                                    const QKeyFile& key);

// ---- public key files ----

Result<QPubFile, CryptoError> load_pub_file(const std::filesystem::path& path,
                                            RecordSource source = RecordSource::Named);
Result<QPubFile, JsonError> pub_file_from_json(std::string_view text);
std::string pub_file_to_json(const QPubFile& pub);
Result<QPubFile, JsonError> read_pub_file_value(json::Reader& r);
json::Value pub_file_value(const QPubFile& pub);
inline constexpr json::Codec as_pub_file{read_pub_file_value, pub_file_value};
// Replaced as a whole, mode 0644 (write_world_readable_file).
Result<void, CryptoError> save_pub_file(const std::filesystem::path& path, const QPubFile& pub);
// Atomic replacement, messages naming "{stem}.qpub.tmp", mode 0644. Errors: "failed to write
// temp pub file {}", "failed to rename {} -> {}".
Result<void, FileWriteError> write_public_key_file(const std::filesystem::path& target,
                                                   const QPubFile& pub);
// The same, stopped before the rename (see prepare_key_file); with `sync` flushed like a key.
Result<AtomicFile, FileWriteError> prepare_public_key_file(const std::filesystem::path& target,
                                                           const QPubFile& pub,
                                                           bool sync = false);

// The public half of a private key file: type "qpub", version "1.0", no policy_hash.
QPubFile public_key_of(const QKeyFile& key);

// ---- identity binding ----

// True when the identity fingerprint recomputed from the record's suite number, identity and
// decoded keys equals its stored `fingerprint` as 32 bytes (the case of the hex digits aside).
// A key that is not canonical Base64, or a stored fingerprint that is not 64 hex digits, never
// matches. Callers run their own checks of the keys first, so those keep their own errors.
bool identity_fingerprint_matches(const QPubFile& pub);
bool identity_fingerprint_matches(const QKeyFile& key);
// The one-line refusal of a record that fails the check above; `source` names the file (or
// the request member) the record came from.
std::string identity_fingerprint_mismatch(std::string_view source);

}  // namespace quvar::format
