// A message sealed for the recipient a request names, optionally signed, wrapped in the MTE
// envelope for MTE-PQ5.
#include <optional>
#include <string>

#include "answer.hpp"
#include "quvar/common/base64.hpp"
#include "quvar/crypto/wrap.hpp"
#include "quvar/format/armor.hpp"
#include "quvar/format/container.hpp"
#include "quvar/format/key_files.hpp"
#include "routes.hpp"
#include "tau.hpp"

namespace quvar::playground {

namespace {

// Request fields. plaintext_b64 is used over plaintext when both are given, and only
// recipient_qpub is required.
struct EncryptTextRequest {
  std::optional<std::string> plaintext;
  std::optional<std::string> plaintext_b64;
  std::string recipient_qpub;
  std::optional<std::string> suite;
  std::optional<std::string> sign_key;
  std::optional<WipedText> sign_passphrase;
  std::optional<std::string> tau_json;
  std::optional<WipedText> tau_passphrase;
};

const json::Field<EncryptTextRequest> kEncryptFields[] = {
    json::optional("plaintext", &EncryptTextRequest::plaintext, json::read_string),
    json::optional("plaintext_b64", &EncryptTextRequest::plaintext_b64, json::read_string),
    json::required("recipient_qpub", &EncryptTextRequest::recipient_qpub, json::read_string),
    json::optional("suite", &EncryptTextRequest::suite, json::read_string),
    json::optional("sign_key", &EncryptTextRequest::sign_key, json::read_string),
    json::optional("sign_passphrase", &EncryptTextRequest::sign_passphrase, read_wiped_text),
    json::optional("tau_json", &EncryptTextRequest::tau_json, json::read_string),
    json::optional("tau_passphrase", &EncryptTextRequest::tau_passphrase, read_wiped_text),
};

// Builds the reply in sorted key order. signed is reported only together with ok, so a failure
// never claims a signature.
Answer encrypt_answer(std::optional<std::string> b64_text, std::optional<std::string> armored,
                      std::optional<std::string> suite, bool is_signed,
                      std::optional<std::string> error) {
  const bool ok = !error.has_value();
  return json_answer(sorted_object({{"ciphertext_armored", text_or_null(armored)},
                                    {"ciphertext_b64", text_or_null(b64_text)},
                                    {"error", text_or_null(error)},
                                    {"ok", json::Value::boolean(ok)},
                                    {"signed", json::Value::boolean(ok && is_signed)},
                                    {"suite", text_or_null(suite)}}));
}

// Every failure has ok false, signed false and every text field except error null.
Answer encrypt_failure(std::string message) {
  return encrypt_answer(std::nullopt, std::nullopt, std::nullopt, false, std::move(message));
}

// Absent, empty or "auto": the recipient's suite when it is one of the three others, else PQ5.
crypto::SuiteId encryption_suite(const std::optional<std::string>& name, std::uint16_t recipient) {
  // For example, "auto" with a recipient number that suite_from_number maps gives that suite. Any
  // other non-empty name is resolved by suite_id_or_default, so an explicit suite can differ from
  // the recipient's.
  if (!name || name->empty() || *name == "auto") {
    const auto suite = crypto::suite_from_number(recipient);
    return suite ? *suite : crypto::SuiteId::PQ5;
  }
  return suite_id_or_default(*name);
}

}  // namespace

Answer api_encrypt_text(const PlaygroundState& state, std::string_view body) {
  auto request =
      read_request<EncryptTextRequest>(body, "struct EncryptTextRequest", kEncryptFields);
  if (!request) return std::move(request).error();
  EncryptTextRequest& req = *request;

  auto recipient = format::pub_file_from_json(req.recipient_qpub);
  if (!recipient) return encrypt_failure("Invalid recipient qpub: " + recipient.error().message());
  // The suite is chosen first because it decides both the signing suite and whether a τ datum is
  // required.
  const crypto::SuiteId suite = encryption_suite(req.suite, recipient->suite_id);
  auto kem_public_key = base64_decode(recipient->kem_public_key);
  if (!kem_public_key) {
    return encrypt_failure("Invalid KEM public key in qpub: " + kem_public_key.error());
  }
  // A container bound to a fingerprint its recipient does not have could never be opened.
  auto recipient_fingerprint = checked_fingerprint(*recipient, "recipient_qpub");
  if (!recipient_fingerprint) {
    return encrypt_failure("Invalid recipient qpub: " + recipient_fingerprint.error());
  }

  SecretBytes plaintext;
  if (req.plaintext_b64) {
    // Base64 file data has surrounding whitespace trimmed before decoding, while the text form is
    // taken byte for byte.
    auto decoded = base64_decode(trim_space(*req.plaintext_b64));
    if (!decoded) return encrypt_failure("Invalid base64 file data: " + decoded.error());
    plaintext = SecretBytes::take(*decoded);
  } else if (req.plaintext) {
    plaintext = SecretBytes(as_bytes(*req.plaintext));
  } else {
    return encrypt_failure("No plaintext or file provided");
  }

  std::optional<Bytes> signature;
  std::optional<Fingerprint> sender_fingerprint;
  // The signature is made before sealing, over the plaintext itself. The signing record's
  // fingerprint is checked against its own public half before any passphrase is tried.
  if (req.sign_key) {
    auto key = format::key_file_from_json(*req.sign_key);
    if (!key) return encrypt_failure("Invalid sign_key JSON: " + key.error().message());
    auto sender = checked_fingerprint(format::public_key_of(*key), "sign_key");
    if (!sender) return encrypt_failure("Invalid sign_key: " + sender.error());
    const ByteView passphrase =
        req.sign_passphrase ? as_bytes(req.sign_passphrase->view()) : ByteView{};
    auto secret = crypto::unwrap_secret(passphrase, key->sig_secret_encrypted, key->kdf);
    if (!secret) return encrypt_failure("Bad passphrase for signing key");
    // Signed under the container's suite, not the signing record's own.
    auto signed_bytes = state.provider->sig_sign(suite, *secret, plaintext);
    // The signing secret is wiped right after use, before the result is inspected.
    secret->wipe();
    if (!signed_bytes) return encrypt_failure("Signing failed: " + signed_bytes.error().message());
    signature = std::move(signed_bytes).value();
    sender_fingerprint = *sender;
  }

  std::optional<UnlockedTauDatum> tau;
  // Unlike decryption, the τ passphrase has no fallback: when it is absent an empty passphrase is
  // used.
  if (suite == crypto::SuiteId::MtePq5) {
    const ByteView passphrase =
        req.tau_passphrase ? as_bytes(req.tau_passphrase->view()) : ByteView{};
    auto unlocked = unlock_request_tau(req.tau_json, passphrase,
                                       "MTE-PQ5 encryption requires a τ datum (.qtau JSON)");
    if (!unlocked) return encrypt_failure(std::move(unlocked).error());
    tau.emplace(std::move(unlocked).value());
  }

  // The seal request takes the recipient's KEM key and fingerprint, the optional signature and
  // sender fingerprint, and for MTE-PQ5 the τ seed.
  format::SealRequest seal;
  seal.signature = std::move(signature);
  seal.recipient_kem_public_key = *kem_public_key;
  seal.recipient_fingerprint = *recipient_fingerprint;
  seal.plaintext = plaintext;
  seal.provider = state.provider.get();
  seal.sender_fingerprint = sender_fingerprint;
  // The seed view points into tau, which lives until the function returns, past seal_container.
  if (tau) seal.decoding_seed = format::View32(tau->decoding_seed.array());
  // The container is bound to the recipient's own verified fingerprint, the same value given as
  // recipient_fingerprint.
  seal.binding_fingerprint = *recipient_fingerprint;
  // Eight sections and policy 0, matching what key generation writes into a τ datum.
  seal.section_count = 8;
  seal.policy_id = 0;
  seal.suite_id = suite;
  // Read before seal is moved into seal_container.
  const bool is_signed = seal.signature.has_value();
  auto container = format::seal_container(std::move(seal));
  // The plaintext is wiped after sealing whatever the outcome.
  plaintext.wipe();
  if (!container) return encrypt_failure("Encryption failed: " + container.error().message());
  // The same container is returned both as Base64 and as a Message armor block.
  return encrypt_answer(base64_encode(*container),
                        format::armor_encode(*container, format::ArmorKind::Message),
                        std::string(crypto::suite_display_name(suite)), is_signed, std::nullopt);
}

}  // namespace quvar::playground
