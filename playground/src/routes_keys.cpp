// Key bundles made in memory, and the summary of a key record's text.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "answer.hpp"
#include "quvar/common/base64.hpp"
#include "quvar/common/random.hpp"
#include "quvar/common/secret.hpp"
#include "quvar/crypto/identity.hpp"
#include "quvar/crypto/wrap.hpp"
#include "quvar/format/key_files.hpp"
#include "quvar/format/tau_file.hpp"
#include "quvar/format/timestamp.hpp"
#include "routes.hpp"
#include "tau.hpp"

namespace quvar::playground {

namespace {

// Only subject is required. An absent expires_days, or one of zero, gives a key with no expiry.
struct KeyGenRequest {
  std::string subject;
  std::optional<std::string> name;
  std::optional<std::string> org;
  std::optional<std::string> suite;
  std::optional<WipedText> passphrase;
  std::optional<std::uint32_t> expires_days;
};

const json::Field<KeyGenRequest> kKeyGenFields[] = {
    json::required("subject", &KeyGenRequest::subject, json::read_string),
    json::optional("name", &KeyGenRequest::name, json::read_string),
    json::optional("org", &KeyGenRequest::org, json::read_string),
    json::optional("suite", &KeyGenRequest::suite, json::read_string),
    json::optional("passphrase", &KeyGenRequest::passphrase, read_wiped_text),
    json::optional("expires_days", &KeyGenRequest::expires_days, json::read_u32),
};

struct KeyInspectRequest {
  std::string key_json;
};

const json::Field<KeyInspectRequest> kKeyInspectFields[] = {
    json::required("key_json", &KeyInspectRequest::key_json, json::read_string),
};

// qtau is set only for MTE-PQ5 bundles; every field left empty becomes null in the reply.
struct KeyGenResponse {
  bool ok = false;
  std::optional<std::string> qkey, qpub, qtau, fingerprint, key_id, error;
};

// Keys are emitted in sorted order; ok is whatever the caller set, false by default.
Answer keygen_answer(const KeyGenResponse& r) {
  return json_answer(sorted_object({{"error", text_or_null(r.error)},
                                    {"fingerprint", text_or_null(r.fingerprint)},
                                    {"key_id", text_or_null(r.key_id)},
                                    {"ok", json::Value::boolean(r.ok)},
                                    {"qkey", text_or_null(r.qkey)},
                                    {"qpub", text_or_null(r.qpub)},
                                    {"qtau", text_or_null(r.qtau)}}));
}

// A failure reply has ok false and only error set.
Answer keygen_failure(std::string message) {
  KeyGenResponse r;
  r.error = std::move(message);
  return keygen_answer(r);
}

// The τ datum of a new MTE-PQ5 bundle: a fresh seed under the key's passphrase, with a salt of
// its own and the key's costs.
Result<std::string, std::string> make_tau_text(ByteView passphrase, const std::string& fingerprint,
                                               const std::string& created_at) {
  SecretArray<32> seed;
  // The seed is filled from operating-system randomness; a failure carries the context "tau
  // serialization failed".
  QUVAR_CHECK(with_context(os_random(std::span(seed.array())), "tau serialization failed"));
  format::TauSecret secret;
  // The seed travels inside the secret as Base64 text. That text is wiped once serialized, and the
  // JSON form is then held as WipedText for wrapping.
  secret.decoding_seed = base64_encode(seed.view());
  secret.policy_id = 0;
  std::string secret_json = format::tau_secret_to_json(secret);
  wipe_container(secret.decoding_seed);
  WipedText secret_text(secret_json);

  QUVAR_TRY(auto kdf, with_context(crypto::KdfParams::generate(), "tau encrypt failed"));
  QUVAR_TRY(auto wrapped,
            with_context(crypto::wrap_secret(passphrase, as_bytes(secret_text.view()), kdf),
                         "tau encrypt failed"));

  // Only tau_encrypted is secret. The record names its key by fingerprint, which decryption later
  // parses back with Fingerprint::parse.
  format::QTauFile tau;
  tau.suite_id = crypto::suite_number(crypto::SuiteId::MtePq5);
  tau.suite_name = "MTE-PQ5";
  tau.key_fingerprint = fingerprint;
  // Matches the section_count of 8 that encryption gives seal_container.
  tau.section_count = 8;
  tau.policy_label = "default";
  tau.created_at = created_at;
  tau.kdf = std::move(kdf);
  tau.tau_encrypted = std::move(wrapped);
  return format::tau_file_to_json(tau);
}

// Turns a usage set into a JSON array of its names, in the order key_usage_to_names gives them.
json::Value usage_value(crypto::KeyUsage usage) {
  json::Value names = json::Value::array();
  for (const auto& name : crypto::key_usage_to_names(usage)) names.push(text_value(name));
  return names;
}

// The fields both key records share.
JsonFields common_report(std::string_view key_type, const auto& record) {
  return {{"ok", json::Value::boolean(true)},
          {"key_type", text_value(key_type)},
          {"type", text_value(record.type)},
          {"version", text_value(record.version)},
          {"suite_id", json::Value::unsigned_integer(record.suite_id)},
          {"suite_name", text_value(record.suite_name)},
          {"subject", text_value(record.subject)},
          {"key_id", text_value(record.key_id)},
          {"fingerprint", text_value(record.fingerprint)},
          {"created_at", text_value(record.created_at)},
          {"display_name", text_or_null(record.display_name)},
          {"organization", text_or_null(record.organization)},
          {"expires_at", text_or_null(record.expires_at)},
          {"key_usage", usage_value(record.key_usage)}};
}

}  // namespace

// Makes a KEM and a signature keypair from the provider for the same suite. The fingerprint is
// computed over the identity, the suite and both public keys. The secrets are wrapped, and the
// private record, its public half and, for MTE-PQ5, a τ datum are returned.
Answer api_keys_generate(const PlaygroundState& state, std::string_view body) {
  auto request = read_request<KeyGenRequest>(body, "struct KeyGenRequest", kKeyGenFields);
  if (!request) return std::move(request).error();
  const KeyGenRequest& req = *request;

  const crypto::SuiteId suite = suite_id_or_default(req.suite);
  // With no passphrase both secrets are wrapped under an empty one, matching the empty view that
  // decryption and signing use when none is sent.
  const ByteView passphrase = req.passphrase ? as_bytes(req.passphrase->view()) : ByteView{};

  auto kem = state.provider->kem_keypair(suite);
  if (!kem) return keygen_failure("KEM keygen failed: " + kem.error().message());
  auto sig = state.provider->sig_keypair(suite);
  if (!sig) return keygen_failure("Sig keygen failed: " + sig.error().message());

  const crypto::KeyIdentity identity{req.subject, req.name, req.org};
  const std::string fingerprint =
      crypto::identity_fingerprint(identity, suite, kem->public_key, sig->public_key).hex();

  // One set of KDF parameters serves both wraps and is stored once in the record. Decryption and
  // signing therefore unwrap either secret with key->kdf.
  auto kdf = crypto::KdfParams::generate();
  if (!kdf) return keygen_failure("KEM key wrap failed: " + kdf.error().message());
  auto kem_wrapped = crypto::wrap_secret(passphrase, kem->secret_key, *kdf);
  if (!kem_wrapped) return keygen_failure("KEM key wrap failed: " + kem_wrapped.error().message());
  auto sig_wrapped = crypto::wrap_secret(passphrase, sig->secret_key, *kdf);
  if (!sig_wrapped) return keygen_failure("Sig key wrap failed: " + sig_wrapped.error().message());
  // Nothing below needs the secret halves.
  kem->secret_key.wipe();
  sig->secret_key.wipe();

  format::QKeyFile key;
  key.suite_id = crypto::suite_number(suite);
  key.suite_name = std::string(crypto::suite_display_name(suite));
  key.subject = req.subject;
  key.display_name = req.name;
  key.organization = req.org;
  // The time is read once so created_at and any expiry share it; for example, expires_days 30
  // counts from the same moment as created_at.
  const auto now = format::unix_now();
  key.created_at = format::utc_timestamp_at(now);
  if (req.expires_days && *req.expires_days != 0) {
    key.expires_at = format::expiry_timestamp(*req.expires_days, now);
  }
  auto key_id = crypto::new_key_id();
  if (!key_id) return keygen_failure("Key id generation failed: " + key_id.error().message());
  key.key_id = std::move(key_id).value();
  key.fingerprint = fingerprint;
  key.kdf = std::move(kdf).value();
  key.kem_secret_encrypted = std::move(kem_wrapped).value();
  key.sig_secret_encrypted = std::move(sig_wrapped).value();
  key.kem_public_key = base64_encode(kem->public_key);
  key.sig_public_key = base64_encode(sig->public_key);
  // Every generated key carries all four usages.
  key.key_usage = crypto::key_usage_from_names({"encrypt", "decrypt", "sign", "verify"});
  key.export_policy = format::ExportPolicy::NonExportable;
  key.hardware_bound = false;

  KeyGenResponse r;
  r.qkey = format::key_file_to_json(key);
  // The public record is projected from the full one by public_key_of, the same projection
  // inspection and encryption signing check fingerprints against.
  r.qpub = format::pub_file_to_json(format::public_key_of(key));
  if (suite == crypto::SuiteId::MtePq5) {
    // The τ datum is wrapped under the same passphrase and carries this key's fingerprint and
    // creation time.
    auto tau = make_tau_text(passphrase, fingerprint, key.created_at);
    // A τ failure is answered with error_json rather than keygen_failure, so the reply has that
    // shape instead of the keygen fields.
    if (!tau) return json_answer(error_json(std::move(tau).error()));
    r.qtau = std::move(tau).value();
  }
  r.ok = true;
  r.fingerprint = fingerprint;
  r.key_id = key.key_id;
  return keygen_answer(r);
}

Answer api_keys_inspect(const PlaygroundState&, std::string_view body) {
  auto request =
      read_request<KeyInspectRequest>(body, "struct KeyInspectRequest", kKeyInspectFields);
  if (!request) return std::move(request).error();
  // Surrounding whitespace is trimmed before either parse.
  const std::string_view text = trim_space(request->key_json);

  // Reported as "ok" only when its keys and identity give its fingerprint, as the command does.
  if (auto key = format::key_file_from_json(text)) {
    if (auto checked = checked_fingerprint(format::public_key_of(*key), "key_json"); !checked) {
      return json_answer(error_json(std::move(checked).error()));
    }
    // The qkey report adds export policy, hardware binding and the KDF settings; no key material
    // is included.
    JsonFields report = common_report("qkey", *key);
    report.emplace_back("export_policy",
                        text_value(format::export_policy_display_name(key->export_policy)));
    report.emplace_back("hardware_bound", json::Value::boolean(key->hardware_bound));
    report.emplace_back("kdf_algorithm", text_value(key->kdf.algorithm));
    report.emplace_back("kdf_memory_cost", json::Value::unsigned_integer(key->kdf.memory_cost));
    report.emplace_back("kdf_time_cost", json::Value::unsigned_integer(key->kdf.time_cost));
    report.emplace_back("kdf_parallelism", json::Value::unsigned_integer(key->kdf.parallelism));
    return json_answer(sorted_object(std::move(report)));
  }
  // A text that fails to parse as a qkey is tried as a qpub. A qkey that parses but fails its
  // fingerprint check returns that error without the qpub attempt.
  if (auto pub = format::pub_file_from_json(text)) {
    if (auto checked = checked_fingerprint(*pub, "key_json"); !checked) {
      return json_answer(error_json(std::move(checked).error()));
    }
    return json_answer(sorted_object(common_report("qpub", *pub)));
  }
  // Reached only when neither parse succeeds.
  return json_answer(error_json("Failed to parse key JSON as QKeyFile or QPubFile"));
}

}  // namespace quvar::playground
