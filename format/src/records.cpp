/*
 * Converts key record parts to and from JSON and supplies file-level helpers for loading records.
 * KDF parameters and encrypted blobs use static field tables with read_record and write_record,
 * and key usage travels as a list of names. The export policy is read from either a bare string or
 * a single-key object, and is always written as a string. The remaining functions read a
 * size-limited UTF-8 file, compare a record's type string and render a path for display.
 */
#include "quvar/format/records.hpp"

#include <array>

#include <fmt/format.h>

#include "quvar/common/text_file.hpp"
#include "quvar/common/utf8.hpp"

namespace quvar::format {

using json::Field;
using json::Value;

namespace {

struct PolicyName {
  ExportPolicy policy;
  std::string_view text;
  std::string_view display;
};
// Each row's index must equal its enumerator's numeric value, because export_policy_text and
// export_policy_display_name index this array by casting the policy.
constexpr std::array<PolicyName, 3> kPolicies = {{
    {ExportPolicy::Exportable, "exportable", "Exportable"},
    {ExportPolicy::NonExportable, "non_exportable", "NonExportable"},
    {ExportPolicy::HardwareBound, "hardware_bound", "HardwareBound"},
}};

const std::vector<Field<crypto::KdfParams>>& kdf_fields() {
  using crypto::KdfParams;
  static const std::vector<Field<KdfParams>> f = {
      json::required("algorithm", &KdfParams::algorithm, json::as_string),
      json::required("memory_cost", &KdfParams::memory_cost, json::as_u32),
      json::required("time_cost", &KdfParams::time_cost, json::as_u32),
      json::required("parallelism", &KdfParams::parallelism, json::as_u32),
      json::required("salt", &KdfParams::salt, json::as_string),
      json::required("version", &KdfParams::version, json::as_u32),
  };
  return f;
}

const std::vector<Field<crypto::EncryptedBlob>>& blob_fields() {
  using crypto::EncryptedBlob;
  static const std::vector<Field<EncryptedBlob>> f = {
      json::required("algorithm", &EncryptedBlob::algorithm, json::as_string),
      json::required("nonce", &EncryptedBlob::nonce, json::as_string),
      json::required("ciphertext", &EncryptedBlob::ciphertext, json::as_string),
      json::required("tag_included", &EncryptedBlob::tag_included, json::as_bool),
  };
  return f;
}

std::optional<ExportPolicy> policy_from_text(std::string_view text) {
  for (const auto& p : kPolicies) {
    if (p.text == text) return p.policy;
  }
  return std::nullopt;
}

// The accepted variants are spelled out in this message, so it must be kept in step with
// kPolicies.
json::JsonError unknown_variant(json::Position at, std::string_view name) {
  return json::error_at(at, fmt::format("unknown variant `{}`, expected one of `exportable`, "
                                        "`non_exportable`, `hardware_bound`",
                                        name));
}

}  // namespace

std::string_view export_policy_text(ExportPolicy p) {
  return kPolicies[static_cast<std::size_t>(p)].text;
}

std::string_view export_policy_display_name(ExportPolicy p) {
  return kPolicies[static_cast<std::size_t>(p)].display;
}

Result<crypto::KdfParams, JsonError> read_kdf_params(json::Reader& r) {
  const auto& f = kdf_fields();
  return json::read_record<crypto::KdfParams>(r, "struct KdfParams", f);
}

Result<crypto::EncryptedBlob, JsonError> read_encrypted_blob(json::Reader& r) {
  const auto& f = blob_fields();
  return json::read_record<crypto::EncryptedBlob>(r, "struct EncryptedBlob", f);
}

Result<crypto::KeyUsage, JsonError> read_key_usage(json::Reader& r) {
  QUVAR_TRY(std::vector<std::string> names, json::read_string_list(r));
  // Each array element must be a string. key_usage_from_names turns the names into the usage
  // value.
  return crypto::key_usage_from_names(names);
}

Result<ExportPolicy, JsonError> read_export_policy(json::Reader& r) {
  auto c = r.peek();
  // In the plain form, "exportable" gives ExportPolicy::Exportable. Any other string fails at the
  // string just read, with the list of accepted names.
  if (c && *c == '"') {
    QUVAR_TRY(std::string text, json::read_string(r));
    auto p = policy_from_text(text);
    if (!p) return Err{unknown_variant(r.last(), text)};
    return *p;
  }
  if (c && *c == '{') {
    // {"variant": null}
    QUVAR_CHECK(r.enter());
    auto k = r.peek();
    if (!k || *k != '"') return Err{r.invalid_type("variant identifier")};
    QUVAR_TRY(std::string name, json::read_string(r));
    auto p = policy_from_text(name);
    if (!p) return Err{unknown_variant(r.last(), name)};
    QUVAR_CHECK(r.colon());
    auto u = r.peek();
    // Only a value starting with 'n' is accepted as the unit, and skip then consumes it.
    if (!u || *u != 'n') return Err{r.invalid_type("unit")};
    QUVAR_CHECK(r.skip());
    auto e = r.peek();
    if (!e) return Err{r.error_here("EOF while parsing an object")};
    if (*e != '}') return Err{r.error_here("expected value")};
    r.close();
    return *p;
  }
  // End of input and any other opening character get different messages.
  if (!c) return Err{r.error_here("EOF while parsing a value")};
  return Err{r.error_here("expected value")};
}

Value kdf_params_value(const crypto::KdfParams& p) {
  return json::write_record<crypto::KdfParams>(p, kdf_fields());
}

Value encrypted_blob_value(const crypto::EncryptedBlob& b) {
  return json::write_record<crypto::EncryptedBlob>(b, blob_fields());
}

Value export_policy_value(ExportPolicy p) {
  return Value::string(std::string(export_policy_text(p)));
}

Value key_usage_value(crypto::KeyUsage u) {
  Value v = Value::array();
  for (std::string& name : crypto::key_usage_to_names(u)) v.push(Value::string(std::move(name)));
  return v;
}

Result<std::string, CryptoError> read_text_file(const std::filesystem::path& path,
                                                RecordSource source) {
  // Reading is limited to kMaxRecordFileBytes, and any error from read_utf8_file becomes a
  // CryptoError::io.
  return map_error(read_utf8_file(path, kMaxRecordFileBytes, source), CryptoError::io);
}

Result<void, CryptoError> check_record_type(std::string_view expected, std::string_view found) {
  if (expected == found) return {};
  // Example: expecting "qpub" but finding "qkey" gives malformed_key with "expected type 'qpub',
  // got 'qkey'".
  return Err{CryptoError::malformed_key(
      fmt::format("expected type '{}', got '{}'", expected, found))};
}

// The result is for display only, since a lossy conversion may not round-trip to the same path.
std::string display_path(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

}  // namespace quvar::format
