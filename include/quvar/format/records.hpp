#pragma once
// What every JSON record file shares: the member forms used by several records (KdfParams,
// EncryptedBlob, key_usage, ExportPolicy) and reading a record file from disk.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "quvar/common/result.hpp"
#include "quvar/common/text_file.hpp"
#include "quvar/crypto/error.hpp"
#include "quvar/crypto/identity.hpp"
#include "quvar/crypto/wrap.hpp"
#include "quvar/format/json.hpp"

namespace quvar::format {

using crypto::CryptoError;
using crypto::JsonError;

enum class ExportPolicy : std::uint8_t { Exportable, NonExportable, HardwareBound };

// "exportable", "non_exportable", "hardware_bound": the JSON text.
std::string_view export_policy_text(ExportPolicy p);
// "Exportable", "NonExportable", "HardwareBound": how reports show it.
std::string_view export_policy_display_name(ExportPolicy p);

// Member readers, with the record names of reading errors ("struct KdfParams" ...).
Result<crypto::KdfParams, JsonError> read_kdf_params(json::Reader& r);
Result<crypto::EncryptedBlob, JsonError> read_encrypted_blob(json::Reader& r);
// Array of strings; names matched ASCII-case-insensitively, unknown ones skipped.
Result<crypto::KeyUsage, JsonError> read_key_usage(json::Reader& r);
// A string, or an object whose single member names the variant and holds null.
Result<ExportPolicy, JsonError> read_export_policy(json::Reader& r);

// Member writers.
json::Value kdf_params_value(const crypto::KdfParams& p);
json::Value encrypted_blob_value(const crypto::EncryptedBlob& b);
json::Value key_usage_value(crypto::KeyUsage u);
json::Value export_policy_value(ExportPolicy p);

inline constexpr json::Codec as_kdf_params{read_kdf_params, kdf_params_value};
inline constexpr json::Codec as_encrypted_blob{read_encrypted_blob, encrypted_blob_value};
inline constexpr json::Codec as_key_usage{read_key_usage, key_usage_value};
inline constexpr json::Codec as_export_policy{read_export_policy, export_policy_value};

// The whole file as UTF-8 text; Io on failure ("stream did not contain valid UTF-8" for bytes
// that are not UTF-8). `source`: see read_record_file.
Result<std::string, CryptoError> read_text_file(const std::filesystem::path& path,
                                                RecordSource source = RecordSource::Named);
// MalformedKey "expected type '{expected}', got '{found}'" unless equal byte for byte.
Result<void, CryptoError> check_record_type(std::string_view expected, std::string_view found);

// A record file: its text, the record read from that (Json on a reading error), then the
// record's type member checked against `type`.
template <class Record>
Result<Record, CryptoError> load_record_file(
    const std::filesystem::path& path, std::string_view type,
    Result<Record, JsonError> (*from_json)(std::string_view),
    RecordSource source = RecordSource::Named) {
  QUVAR_TRY(std::string text, read_text_file(path, source));
  auto record = from_json(text);
  if (!record) return Err{CryptoError::json(std::move(record).error())};
  QUVAR_CHECK(check_record_type(type, record->type));
  return std::move(record).value();
}

// A path as text for messages: invalid UTF-8 replaced by U+FFFD.
std::string display_path(const std::filesystem::path& path);

}  // namespace quvar::format
