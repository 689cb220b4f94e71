/*
 * Builds, serializes, parses and checks detached signature records. sign_detached asks the crypto
 * provider for raw signature bytes, and signature_file_for wraps them with the suite's number,
 * display name and algorithm, the signer's fingerprint in hex, the current UTC time and base64
 * text. One static field table drives both the pretty JSON writer and the record reader, so
 * written and accepted JSON stay in step. Verification runs the other way: decode the base64, map
 * the stored suite number back to a suite, then hand the bytes to the provider for a one-shot
 * check or a streaming verifier.
 */
#include "quvar/format/signature.hpp"

#include <vector>

#include "quvar/common/base64.hpp"
#include "quvar/format/timestamp.hpp"

namespace quvar::format {

using json::Field;
using json::Value;

namespace {

// Built once on first call and shared by writer and reader, so adding or reordering an entry
// changes both the JSON written and what parsing demands; context is the only field allowed to be
// absent.
const std::vector<Field<SignatureFile>>& signature_fields() {
  using S = SignatureFile;
  static const std::vector<Field<S>> f = {
      json::required("type", &S::type, json::as_string),
      json::required("version", &S::version, json::as_string),
      json::required("suite_id", &S::suite_id, json::as_u16),
      json::required("suite_name", &S::suite_name, json::as_string),
      json::required("algorithm", &S::algorithm, json::as_string),
      json::required("signer_fingerprint", &S::signer_fingerprint, json::as_string),
      json::required("created_at", &S::created_at, json::as_string),
      json::optional("context", &S::context, json::as_string),
      json::required("signature", &S::signature, json::as_string),
  };
  return f;
}

Result<SignatureFile, JsonError> read_signature_value(json::Reader& r) {
  const auto& f = signature_fields();
  return json::read_record<SignatureFile>(r, "struct SignatureFile", f);
}

}  // namespace

Result<SignatureFile, CryptoError> sign_detached(ByteView message, ByteView secret_key,
                                                 const Fingerprint& signer_fingerprint,
                                                 crypto::SuiteId suite,
                                                 std::optional<std::string> context,
                                                 const provider::CryptoProvider& provider) {
  // A provider failure returns its CryptoError from here, and no record is built.
  QUVAR_TRY(Bytes signature, provider.sig_sign(suite, secret_key, message));
  return signature_file_for(signature, signer_fingerprint, suite, std::move(context));
}

SignatureFile signature_file_for(ByteView signature, const Fingerprint& signer_fingerprint,
                                 crypto::SuiteId suite, std::optional<std::string> context) {
  // type and version are not assigned here, so they keep whatever SignatureFile gives them by
  // default.
  SignatureFile s;
  s.suite_id = crypto::suite_number(suite);
  s.suite_name = std::string(crypto::suite_display_name(suite));
  s.algorithm = std::string(crypto::suite_signature_algorithm(suite));
  s.signer_fingerprint = signer_fingerprint.hex();
  // Read from the system clock at call time; a clock set before the epoch yields
  // 1970-01-01T00:00:00Z through utc_timestamp_at.
  s.created_at = utc_timestamp_now();
  s.context = std::move(context);
  s.signature = base64_encode(signature);
  return s;
}

Result<bool, CryptoError> verify_detached(const SignatureFile& sig, ByteView message,
                                          ByteView public_key,
                                          const provider::CryptoProvider& provider) {
  // Base64 is checked before the suite, so a record bad in both ways reports the base64 error.
  auto signature = base64_decode(sig.signature);
  if (!signature) {
    return Err{CryptoError::malformed_key("bad base64 in signature: " + signature.error())};
  }
  auto suite = crypto::suite_from_number(sig.suite_id);
  // An unknown suite number is an error rather than Ok(false); a false result can come only from
  // the provider's check.
  if (!suite) return Err{CryptoError::unsupported_suite(sig.suite_id)};
  return provider.sig_verify(*suite, public_key, message, *signature);
}

Result<std::unique_ptr<provider::MessageVerifier>, CryptoError> verify_detached_stream(
    const SignatureFile& sig, ByteView public_key, const provider::CryptoProvider& provider) {
  auto signature = base64_decode(sig.signature);
  if (!signature) {
    return Err{CryptoError::malformed_key("bad base64 in signature: " + signature.error())};
  }
  auto suite = crypto::suite_from_number(sig.suite_id);
  if (!suite) return Err{CryptoError::unsupported_suite(sig.suite_id)};
  return provider.sig_verify_stream(*suite, public_key, *signature);
}

std::string signature_file_to_json(const SignatureFile& s) {
  // Pretty-printed, while tau secrets elsewhere are written compact.
  return json::write_pretty(json::write_record<SignatureFile>(s, signature_fields()));
}

Result<SignatureFile, JsonError> signature_file_from_json(std::string_view text) {
  return json::read_document<SignatureFile>(text, read_signature_value);
}

}  // namespace quvar::format
