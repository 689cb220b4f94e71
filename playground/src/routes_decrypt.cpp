// A container opened with the private key record a request carries; the sender's signature
// checked when a sender record is given.
#include <fmt/format.h>

#include <optional>
#include <string>

#include "answer.hpp"
#include "quvar/common/base64.hpp"
#include "quvar/common/utf8.hpp"
#include "quvar/crypto/wrap.hpp"
#include "quvar/format/armor.hpp"
#include "quvar/format/container.hpp"
#include "quvar/format/key_files.hpp"
#include "routes.hpp"
#include "tau.hpp"

namespace quvar::playground {

namespace {

// Fields as read from the JSON body. Only one ciphertext form is used, and ciphertext_b64 takes
// precedence when both are present. The passphrases are read through read_wiped_text rather than
// read_string.
struct DecryptTextRequest {
  std::optional<std::string> ciphertext_b64;
  std::optional<std::string> ciphertext_armored;
  std::string recipient_qkey;
  std::optional<WipedText> passphrase;
  std::optional<std::string> verify_sender_qpub;
  std::optional<std::string> tau_json;
  std::optional<WipedText> tau_passphrase;
};

// Only recipient_qkey is required. A missing optional field leaves its member empty, and the
// handler decides which combination is enough.
const json::Field<DecryptTextRequest> kDecryptFields[] = {
    json::optional("ciphertext_b64", &DecryptTextRequest::ciphertext_b64, json::read_string),
    json::optional("ciphertext_armored", &DecryptTextRequest::ciphertext_armored,
                   json::read_string),
    json::required("recipient_qkey", &DecryptTextRequest::recipient_qkey, json::read_string),
    json::optional("passphrase", &DecryptTextRequest::passphrase, read_wiped_text),
    json::optional("verify_sender_qpub", &DecryptTextRequest::verify_sender_qpub,
                   json::read_string),
    json::optional("tau_json", &DecryptTextRequest::tau_json, json::read_string),
    json::optional("tau_passphrase", &DecryptTextRequest::tau_passphrase, read_wiped_text),
};

// Each empty optional becomes null in the reply. signature_valid stays empty unless a check was
// run, so null means "not checked" while false means checked and rejected.
struct DecryptTextResponse {
  std::optional<std::string> plaintext;
  std::optional<std::string> suite;
  bool is_signed = false;
  std::optional<bool> signature_valid;
  std::optional<std::string> error;
};

// Builds the reply with its keys in sorted order; ok is true exactly when no error is set. The
// plaintext is wiped once the answer has been built from it, which is why r is taken by non-const
// reference and must not be read for its plaintext afterwards.
Answer decrypt_answer(DecryptTextResponse& r) {
  const bool ok = !r.error.has_value();
  Answer answer = json_answer(sorted_object({{"error", text_or_null(r.error)},
                                             {"ok", json::Value::boolean(ok)},
                                             {"plaintext", text_or_null(r.plaintext)},
                                             {"signature_valid", bool_or_null(r.signature_valid)},
                                             {"signed", json::Value::boolean(r.is_signed)},
                                             {"suite", text_or_null(r.suite)}}));
  if (r.plaintext) wipe_container(*r.plaintext);
  return answer;
}

// Every failure reply has ok false, signed false and every other field except error null.
Answer decrypt_failure(std::string message) {
  DecryptTextResponse r;
  r.error = std::move(message);
  return decrypt_answer(r);
}

// Guards the static_cast to crypto::SuiteId below: only numbers that suite_from_number maps are
// accepted.
bool known_suite(std::uint16_t id) {
  return crypto::suite_from_number(id).has_value();
}

}  // namespace

Answer api_decrypt_text(const PlaygroundState& state, std::string_view body) {
  auto request =
      read_request<DecryptTextRequest>(body, "struct DecryptTextRequest", kDecryptFields);
  if (!request) return std::move(request).error();
  const DecryptTextRequest& req = *request;

  // The ciphertext is taken from exactly one source. Base64 is tried first, then armor, and a
  // request with neither fails before any key work.
  Bytes bytes;
  if (req.ciphertext_b64) {
    auto decoded = base64_decode(*req.ciphertext_b64);
    if (!decoded) return decrypt_failure("Invalid base64 ciphertext: " + decoded.error());
    bytes = std::move(decoded).value();
  } else if (req.ciphertext_armored) {
    // The label is not examined.
    auto decoded = format::armor_decode(*req.ciphertext_armored);
    if (!decoded) return decrypt_failure("Failed to dearmor: " + decoded.error().message());
    bytes = std::move(decoded->bytes);
  } else {
    return decrypt_failure("Provide ciphertext_b64 or ciphertext_armored");
  }

  auto key = format::key_file_from_json(req.recipient_qkey);
  if (!key) return decrypt_failure("Invalid recipient_qkey: " + key.error().message());
  // An absent passphrase becomes an empty view, so a key wrapped under an empty passphrase opens
  // without one.
  const ByteView passphrase = req.passphrase ? as_bytes(req.passphrase->view()) : ByteView{};
  // Wiped on every path from here: SecretBytes releases it zeroed.
  auto kem_secret = crypto::unwrap_secret(passphrase, key->kem_secret_encrypted, key->kdf);
  // A wrong passphrase and a damaged wrapped secret give the same message.
  if (!kem_secret) return decrypt_failure("Bad passphrase or corrupted key");
  // The key's suite is checked only after unwrapping succeeds, so a bad passphrase is reported
  // first even for an unsupported suite. For example, suite id 4660 is reported as "Unsupported
  // suite id: 0x1234".
  if (!known_suite(key->suite_id)) {
    return decrypt_failure(fmt::format("Unsupported suite id: 0x{:04x}", key->suite_id));
  }
  // key_suite, not the container's header suite, is what open_container and the signature check
  // below are given.
  const auto key_suite = static_cast<crypto::SuiteId>(key->suite_id);

  auto parsed = format::parse_container(bytes);
  if (!parsed) return decrypt_failure("Container parse failed: " + parsed.error().message());

  // The container's own suite says whether its payload is inside the MTE envelope.
  std::optional<UnlockedTauDatum> tau;
  // Declared outside the MTE branch so that the view taken from it for the TauKey stays valid
  // through open_container.
  Fingerprint tau_fingerprint{};
  if (parsed->suite_id == crypto::suite_number(crypto::SuiteId::MtePq5)) {
    // When tau_passphrase is absent, the key's own passphrase is tried. A datum made by key
    // generation under the same passphrase therefore unlocks without a second one.
    const ByteView tau_passphrase =
        req.tau_passphrase ? as_bytes(req.tau_passphrase->view()) : passphrase;
    auto unlocked = unlock_request_tau(req.tau_json, tau_passphrase,
                                       "MTE-PQ5 container requires a τ datum (.qtau JSON)");
    if (!unlocked) return decrypt_failure(std::move(unlocked).error());
    // The datum's key fingerprint must parse; it is passed with the decoding seed as the TauKey.
    auto fingerprint = Fingerprint::parse(unlocked->record.key_fingerprint);
    if (!fingerprint) return decrypt_failure("τ datum has invalid key fingerprint");
    tau_fingerprint = *fingerprint;
    tau.emplace(std::move(unlocked).value());
  }

  format::OpenRequest open;
  open.kem_secret_key = *kem_secret;
  open.provider = state.provider.get();
  open.suite_id = key_suite;
  if (tau) {
    open.tau = format::TauKey{format::View32(tau->decoding_seed.array()), tau_fingerprint.view()};
  }
  auto opened = format::open_container(*parsed, open);
  // The KEM secret is wiped as soon as opening returns, before either outcome is handled.
  kem_secret->wipe();
  if (!opened) return decrypt_failure("Decryption failed: " + opened.error().message());

  DecryptTextResponse r;
  const std::string_view text = as_text(opened->plaintext);
  // Plaintext that is not valid UTF-8 is returned Base64-encoded instead of as text.
  r.plaintext = utf8_valid(text) ? std::string(text) : base64_encode(opened->plaintext);
  const auto header_suite = crypto::suite_from_number(parsed->suite_id);
  // The displayed suite comes from the container header. An unknown header number shows as, for
  // example, "UNKNOWN(0x00ff)".
  r.suite = header_suite ? std::string(crypto::suite_display_name(*header_suite))
                         : fmt::format("UNKNOWN(0x{:04x})", parsed->suite_id);
  // signed reflects the header flag alone, whether or not a sender record is given.
  r.is_signed = (parsed->flags & format::ContainerFlags::kSigned) != 0;

  // The check runs only for a signed container with a sender record; otherwise signature_valid
  // stays null.
  if (r.is_signed && req.verify_sender_qpub) {
    // A sender record that cannot be read gives no verdict; one that is not bound to its own
    // keys is refused, never reported as a bad signature.
    auto sender = format::pub_file_from_json(*req.verify_sender_qpub);
    // sender_key stays empty when the record fails to parse or its sig_public_key is not valid
    // Base64. In that case no verdict and no error are reported.
    std::optional<Bytes> sender_key;
    if (sender) {
      if (auto decoded = base64_decode(sender->sig_public_key))
        sender_key = std::move(decoded).value();
    }
    if (sender_key) {
      if (auto checked = checked_fingerprint(*sender, "verify_sender_qpub"); !checked) {
        // Both plaintext copies are wiped here because decrypt_failure builds a fresh response
        // that never sees them.
        wipe_container(*r.plaintext);
        wipe_container(opened->plaintext);
        return decrypt_failure("Invalid verify_sender_qpub: " + checked.error());
      }
      // A container flagged as signed but carrying no signature bytes is checked against an empty
      // signature.
      const Bytes embedded = parsed->signature.value_or(Bytes{});
      // A provider error (a key that does not fit the suite) is a negative verdict.
      auto verdict =
          state.provider->sig_verify(key_suite, *sender_key, opened->plaintext, embedded);
      r.signature_valid = verdict ? *verdict : false;
    }
  }
  // The opened plaintext is wiped here; r.plaintext is wiped inside decrypt_answer.
  wipe_container(opened->plaintext);
  return decrypt_answer(r);
}

}  // namespace quvar::playground
