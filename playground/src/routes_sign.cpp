// Bare signatures over data sent as Base64: made with a private key record, checked with a
// public one.
#include <optional>
#include <string>

#include "answer.hpp"
#include "quvar/common/base64.hpp"
#include "quvar/crypto/wrap.hpp"
#include "quvar/format/armor.hpp"
#include "quvar/format/key_files.hpp"
#include "routes.hpp"

namespace quvar::playground {

namespace {

// Both data_b64 and sign_key are required; suite, when given, can override the key record's suite.
struct SignRequest {
  std::string data_b64;
  std::string sign_key;
  std::optional<WipedText> passphrase;
  std::optional<std::string> suite;
};

const json::Field<SignRequest> kSignFields[] = {
    json::required("data_b64", &SignRequest::data_b64, json::read_string),
    json::required("sign_key", &SignRequest::sign_key, json::read_string),
    json::optional("passphrase", &SignRequest::passphrase, read_wiped_text),
    json::optional("suite", &SignRequest::suite, json::read_string),
};

// Exactly one signature form is used, and signature_b64 takes precedence when both are given.
struct VerifyRequest {
  std::string data_b64;
  std::optional<std::string> signature_b64;
  std::optional<std::string> signature_armored;
  std::string verify_qpub;
  std::optional<std::string> suite;
};

const json::Field<VerifyRequest> kVerifyFields[] = {
    json::required("data_b64", &VerifyRequest::data_b64, json::read_string),
    json::optional("signature_b64", &VerifyRequest::signature_b64, json::read_string),
    json::optional("signature_armored", &VerifyRequest::signature_armored, json::read_string),
    json::required("verify_qpub", &VerifyRequest::verify_qpub, json::read_string),
    json::optional("suite", &VerifyRequest::suite, json::read_string),
};

// A name the suite parser knows, else the record's suite when it is one of the three others,
// else PQ5. "auto" is just an unknown name here.
crypto::SuiteId signature_suite(const std::optional<std::string>& name, std::uint16_t record) {
  // For example, no name and a record number that suite_from_number does not map gives PQ5.
  if (name) {
    if (auto suite = crypto::parse_suite_name(*name)) return *suite;
  }
  return crypto::suite_from_number(record).value_or(crypto::SuiteId::PQ5);
}

// Builds the reply in sorted key order. On success both the Base64 and the armored signature are
// set; on failure only error is set.
Answer sign_answer(std::optional<std::string> b64_text, std::optional<std::string> armored,
                   std::optional<std::string> error) {
  const bool ok = !error.has_value();
  return json_answer(sorted_object({{"error", text_or_null(error)},
                                    {"ok", json::Value::boolean(ok)},
                                    {"signature_armored", text_or_null(armored)},
                                    {"signature_b64", text_or_null(b64_text)}}));
}

// valid is null whenever an error is set, and true or false only for a completed check.
Answer verify_answer(std::optional<bool> valid, std::optional<std::string> error) {
  const bool ok = !error.has_value();
  return json_answer(sorted_object({{"error", text_or_null(error)},
                                    {"ok", json::Value::boolean(ok)},
                                    {"valid", bool_or_null(valid)}}));
}

}  // namespace

// Decodes the data, parses the key record, unwraps its signing secret and signs under the chosen
// suite, which may differ from the key's own.
Answer api_sign(const PlaygroundState& state, std::string_view body) {
  auto request = read_request<SignRequest>(body, "struct SignRequest", kSignFields);
  if (!request) return std::move(request).error();
  const SignRequest& req = *request;

  // No whitespace trimming here, unlike plaintext_b64 in encryption.
  auto data = base64_decode(req.data_b64);
  if (!data) return sign_answer(std::nullopt, std::nullopt, "Invalid base64 data: " + data.error());
  auto key = format::key_file_from_json(req.sign_key);
  if (!key) {
    return sign_answer(std::nullopt, std::nullopt,
                       "Invalid sign_key JSON: " + key.error().message());
  }
  const ByteView passphrase = req.passphrase ? as_bytes(req.passphrase->view()) : ByteView{};
  auto secret = crypto::unwrap_secret(passphrase, key->sig_secret_encrypted, key->kdf);
  // A wrong passphrase and a damaged wrapped secret both give "Bad passphrase".
  if (!secret) return sign_answer(std::nullopt, std::nullopt, "Bad passphrase");
  const crypto::SuiteId suite = signature_suite(req.suite, key->suite_id);
  auto signature = state.provider->sig_sign(suite, *secret, *data);
  // The secret is wiped before the signing result is inspected.
  secret->wipe();
  if (!signature) {
    return sign_answer(std::nullopt, std::nullopt,
                       "Signing failed: " + signature.error().message());
  }
  // The signature is returned both as Base64 and as a Signature armor block.
  return sign_answer(base64_encode(*signature),
                     format::armor_encode(*signature, format::ArmorKind::Signature), std::nullopt);
}

// Decodes the data and signature, reads and fingerprint-checks the signer's public record, then
// asks the provider for a verdict.
Answer api_verify(const PlaygroundState& state, std::string_view body) {
  auto request = read_request<VerifyRequest>(body, "struct VerifyRequest", kVerifyFields);
  if (!request) return std::move(request).error();
  const VerifyRequest& req = *request;

  auto data = base64_decode(req.data_b64);
  if (!data) return verify_answer(std::nullopt, "Invalid data base64: " + data.error());
  Bytes signature;
  if (req.signature_b64) {
    auto decoded = base64_decode(*req.signature_b64);
    if (!decoded)
      return verify_answer(std::nullopt, "Invalid signature base64: " + decoded.error());
    signature = std::move(decoded).value();
  } else if (req.signature_armored) {
    // Any label: the bytes are the signature.
    auto decoded = format::armor_decode(*req.signature_armored);
    if (!decoded)
      return verify_answer(std::nullopt, "Dearmor failed: " + decoded.error().message());
    signature = std::move(decoded->bytes);
  } else {
    return verify_answer(std::nullopt, "Provide signature_b64 or signature_armored");
  }
  auto record = format::pub_file_from_json(req.verify_qpub);
  if (!record) {
    return verify_answer(std::nullopt, "Invalid verify_qpub JSON: " + record.error().message());
  }
  auto public_key = base64_decode(record->sig_public_key);
  if (!public_key) {
    return verify_answer(std::nullopt, "Invalid sig public key in qpub: " + public_key.error());
  }
  // A signer record whose fingerprint is not that of its own keys is refused, not a verdict.
  if (auto checked = checked_fingerprint(*record, "verify_qpub"); !checked) {
    return verify_answer(std::nullopt, "Invalid verify_qpub: " + checked.error());
  }
  // A suite name the parser knows overrides the record's own suite.
  const crypto::SuiteId suite = signature_suite(req.suite, record->suite_id);
  auto verdict = state.provider->sig_verify(suite, *public_key, *data, signature);
  // A provider error is reported as an error with valid null, unlike decryption, where it counts
  // as a false verdict.
  if (!verdict) return verify_answer(std::nullopt, "Verify error: " + verdict.error().message());
  return verify_answer(*verdict, std::nullopt);
}

}  // namespace quvar::playground
