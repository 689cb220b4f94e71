/*
 * Reads and writes the tau key record and the small secret it carries, each through one static
 * field table shared by the JSON writer and reader, so both sides accept exactly the fields they
 * write. The record is pretty-printed and saved through write_owner_only_file with sync requested;
 * the secret is written as compact JSON. tau_policy_id turns one of three policy labels into its
 * position in a fixed array.
 */
#include "quvar/format/tau_file.hpp"

#include <array>
#include <vector>

#include "quvar/format/paths.hpp"

namespace quvar::format {

using json::Field;
using json::Value;

namespace {

// The position in this array is the id tau_policy_id returns: default is 0, archive 1,
// high-assurance 2. Reordering or inserting a label changes existing ids.
constexpr std::array<std::string_view, 3> kPolicyLabels = {"default", "archive",
                                                           "high-assurance"};

// expires_at is the only optional field; kdf and tau_encrypted are read by their own converters
// rather than as plain strings or numbers.
const std::vector<Field<QTauFile>>& tau_fields() {
  using T = QTauFile;
  static const std::vector<Field<T>> f = {
      json::required("type", &T::type, json::as_string),
      json::required("version", &T::version, json::as_string),
      json::required("suite_id", &T::suite_id, json::as_u16),
      json::required("suite_name", &T::suite_name, json::as_string),
      json::required("key_fingerprint", &T::key_fingerprint, json::as_string),
      json::required("section_count", &T::section_count, json::as_u8),
      json::required("policy_label", &T::policy_label, json::as_string),
      json::required("created_at", &T::created_at, json::as_string),
      json::optional("expires_at", &T::expires_at, json::as_string),
      json::required("kdf", &T::kdf, as_kdf_params),
      json::required("tau_encrypted", &T::tau_encrypted, as_encrypted_blob),
  };
  return f;
}

// Both fields are required, so a secret missing either one fails to parse.
const std::vector<Field<TauSecret>>& secret_fields() {
  static const std::vector<Field<TauSecret>> f = {
      json::required("decoding_seed", &TauSecret::decoding_seed, json::as_string),
      json::required("policy_id", &TauSecret::policy_id, json::as_u8),
  };
  return f;
}

Result<QTauFile, JsonError> read_tau_value(json::Reader& r) {
  const auto& f = tau_fields();
  return json::read_record<QTauFile>(r, "struct QTauFile", f);
}

Result<TauSecret, JsonError> read_secret_value(json::Reader& r) {
  const auto& f = secret_fields();
  return json::read_record<TauSecret>(r, "struct TauSecret", f);
}

}  // namespace

// Linear search with exact, case-sensitive comparison. Example: "archive" matches at index 1 and
// gives 1; "Archive" or an empty label gives nullopt.
std::optional<std::uint8_t> tau_policy_id(std::string_view label) {
  for (std::size_t i = 0; i < kPolicyLabels.size(); ++i) {
    if (kPolicyLabels[i] == label) return static_cast<std::uint8_t>(i);
  }
  return std::nullopt;
}

Result<QTauFile, JsonError> tau_file_from_json(std::string_view text) {
  return json::read_document<QTauFile>(text, read_tau_value);
}

Result<QTauFile, CryptoError> load_tau_file(const std::filesystem::path& path) {
  // Reading and parse errors come back as CryptoError here, while tau_file_from_json on its own
  // returns JsonError.
  return load_record_file(path, "qtau", tau_file_from_json);
}

std::string tau_file_to_json(const QTauFile& t) {
  return json::write_pretty(json::write_record<QTauFile>(t, tau_fields()));
}

Result<void, CryptoError> save_tau_file(const std::filesystem::path& path, const QTauFile& tau) {
  std::string text = tau_file_to_json(tau);
  // The record holds encrypted key material, so it is written readable by its owner only, with
  // sync requested before success is reported.
  return write_owner_only_file(path, as_bytes(text), /*sync=*/true);
}

std::string tau_secret_to_json(const TauSecret& secret) {
  // Compact rather than pretty, unlike the record writers in these files.
  return json::write_compact(json::write_record<TauSecret>(secret, secret_fields()));
}

Result<TauSecret, JsonError> tau_secret_from_json(std::string_view text) {
  return json::read_document<TauSecret>(text, read_secret_value);
}

}  // namespace quvar::format
