// The self-test command: fifteen fixed checks of the cryptographic core and the container
// format with fresh keys; every failure only turns its row into FAIL.
#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "handlers/diagnostics.hpp"
#include "quvar/cli/output.hpp"
#include "quvar/common/secret.hpp"
#include "quvar/crypto/kdf.hpp"
#include "quvar/crypto/wrap.hpp"
#include "quvar/format/container.hpp"
#include "checks/check_rows.hpp"

namespace quvar::cli {
namespace {

using crypto::SuiteId;
using Provider = std::unique_ptr<provider::CryptoProvider>;

// Builds an array with all N bytes set to `byte`; the checks use it for fixed keys, nonces,
// fingerprints and seeds, so every run gets the same inputs.
template <std::size_t N>
std::array<std::uint8_t, N> filled(std::uint8_t byte) {
  // Not initialised here; fill() below writes every one of the N bytes before the array is
  // returned.
  std::array<std::uint8_t, N> a;
  a.fill(byte);
  return a;
}

// True only when the bytes, read as text, equal `text` exactly, length included, so a truncated or
// padded plaintext fails.
bool same_text(ByteView bytes, std::string_view text) {
  return as_text(bytes) == text;
}

// Small Argon2id costs: the check is of the wrapping, not of the parameters.
Result<crypto::KdfParams, crypto::CryptoError> check_kdf() {
  return crypto::KdfParams::generate(8, 1, 1);
}

// Passes when PQ5 key generation returns a key pair; the keys themselves are not examined.
bool kem_keygen(const provider::CryptoProvider& p) {
  return p.kem_keypair(SuiteId::PQ5).ok();
}
// The same test for signing key pairs under PQ5.
bool sig_keygen(const provider::CryptoProvider& p) {
  return p.sig_keypair(SuiteId::PQ5).ok();
}

bool kem_roundtrip(const provider::CryptoProvider& p) {
  return kem_roundtrip_passes(p, SuiteId::PQ5);
}

bool sig_roundtrip(const provider::CryptoProvider& p) {
  return sig_roundtrip_passes(p, SuiteId::PQ5, "selftest message");
}

// Signs "original" and verifies that signature against "tampered". A failure in key generation or
// signing counts as FAIL, while verification either returning an error or answering false counts
// as PASS.
bool sig_rejects_tampered(const provider::CryptoProvider& p) {
  auto keys = p.sig_keypair(SuiteId::PQ5);
  if (!keys) return false;
  auto sig = p.sig_sign(SuiteId::PQ5, keys->secret_key, as_bytes("original"));
  if (!sig) return false;
  auto valid = p.sig_verify(SuiteId::PQ5, keys->public_key, as_bytes("tampered"), *sig);
  return !valid || !*valid;
}

// Wraps the secret under the passphrase with fresh small KDF parameters, then unwraps it with the
// same passphrase and parameters; passes only when the recovered bytes equal the secret.
bool wrap_roundtrip() {
  constexpr std::string_view kPassphrase = "demo-secretword";
  constexpr std::string_view kSecret = "dummy wrapped data block";
  auto kdf = check_kdf();
  if (!kdf) return false;
  auto blob = crypto::wrap_secret(as_bytes(kPassphrase), as_bytes(kSecret), *kdf);
  if (!blob) return false;
  auto secret = crypto::unwrap_secret(as_bytes(kPassphrase), *blob, *kdf);
  return secret && same_text(secret->view(), kSecret);
}

// Wraps under one passphrase and unwraps under another with the same KDF parameters; passes only
// when unwrapping fails. A failure to produce the parameters or the blob counts as FAIL, not PASS.
bool wrong_passphrase_rejected() {
  auto kdf = check_kdf();
  if (!kdf) return false;
  auto blob = crypto::wrap_secret(as_bytes("granted"), as_bytes("fake sample"), *kdf);
  if (!blob) return false;
  return !crypto::unwrap_secret(as_bytes("unmatched"), *blob, *kdf).ok();
}

bool aead_roundtrip() {
  return aead_roundtrip_passes("hello world", "aad");
}

// Encrypts under a fixed 32-byte key and 12-byte nonce with empty associated data, corrupts the
// output, and passes only when decryption with the same key, nonce and data fails.
bool aead_rejects_tampered() {
  const auto key = filled<32>(0x5a);
  const auto nonce = filled<12>(0xa5);
  auto sealed = crypto::aead_encrypt(key, nonce, as_bytes("sensitive"), {});
  if (!sealed) return false;
  // Flipping every bit of the first byte damages the data that authenticated decryption must
  // reject; the emptiness guard keeps an empty output from being indexed.
  if (!sealed->empty()) (*sealed)[0] ^= 0xff;
  return !crypto::aead_decrypt(key, nonce, *sealed, {}).ok();
}

// Seals `text` to a fresh key pair of `suite`; with a seed, inside the MTE envelope.
struct Sealed {
  // Kept beside the container so the check can open it with the matching secret key.
  provider::KemKeypair keys;
  Bytes container;
};
// Generates a KEM key pair for `suite` and seals `text` to its public key, using `fp` as both the
// recipient and the sender fingerprint; errors from key generation or sealing return early through
// QUVAR_TRY.
Result<Sealed, crypto::CryptoError> seal_to_fresh_key(const provider::CryptoProvider& p,
                                                      SuiteId suite, const Fingerprint& fp,
                                                      const std::array<std::uint8_t, 32>* seed,
                                                      std::string_view text) {
  QUVAR_TRY(provider::KemKeypair keys, p.kem_keypair(suite));
  format::SealRequest request;
  request.recipient_kem_public_key = keys.public_key;
  request.recipient_fingerprint = fp;
  request.sender_fingerprint = fp;
  request.plaintext = as_bytes(text);
  request.provider = &p;
  request.suite_id = suite;
  // The decoding seed, binding fingerprint, section count and policy are set only when a seed is
  // given; an MTE opener must later present the same seed and fingerprint as its TauKey.
  if (seed != nullptr) {
    request.decoding_seed = format::View32(*seed);
    request.binding_fingerprint = fp;
    request.section_count = 8;
    request.policy_id = 0;
  }
  QUVAR_TRY(Bytes container, format::seal_container(std::move(request)));
  return Sealed{std::move(keys), std::move(container)};
}

// Parses the container first, so a malformed container fails here before any key is used; `tau`
// stays empty for containers sealed without a seed.
Result<format::OpenedMessage, crypto::CryptoError> open_with(const provider::CryptoProvider& p,
                                                             ByteView container,
                                                             ByteView secret_key, SuiteId suite,
                                                             std::optional<format::TauKey> tau) {
  QUVAR_TRY(format::ParsedContainer parsed, format::parse_container(container));
  format::OpenRequest request;
  request.kem_secret_key = secret_key;
  request.provider = &p;
  request.suite_id = suite;
  request.tau = tau;
  return format::open_container(parsed, request);
}

bool container_roundtrip(const provider::CryptoProvider& p) {
  constexpr std::string_view kText = "selftest roundtrip plaintext";
  const Fingerprint fp(filled<32>(0x11));
  // Plain PQ5 container: no seed on sealing and no TauKey on opening.
  auto sealed = seal_to_fresh_key(p, SuiteId::PQ5, fp, nullptr, kText);
  if (!sealed) return false;
  auto opened =
      open_with(p, sealed->container, sealed->keys.secret_key, SuiteId::PQ5, std::nullopt);
  return opened && same_text(opened->plaintext, kText);
}

// Builds the open request by hand with the secret key of a second fresh PQ5 key pair; passes only
// when opening with that unrelated key fails.
bool container_rejects_wrong_key(const provider::CryptoProvider& p) {
  const Fingerprint fp(filled<32>(0x12));
  auto sealed = seal_to_fresh_key(p, SuiteId::PQ5, fp, nullptr, "test");
  if (!sealed) return false;
  auto parsed = format::parse_container(sealed->container);
  if (!parsed) return false;
  auto other = p.kem_keypair(SuiteId::PQ5);
  if (!other) return false;
  format::OpenRequest request;
  request.kem_secret_key = other->secret_key;
  request.provider = &p;
  request.suite_id = SuiteId::PQ5;
  return !format::open_container(*parsed, request).ok();
}

// Seals under MTE-PQ5 with a seed and opens with a TauKey made of that same seed and fingerprint,
// so the plaintext comes back only when key, seed and fingerprint all match.
bool mte_roundtrip(const provider::CryptoProvider& p) {
  constexpr std::string_view kText = "MTE-PQ5 selftest roundtrip";
  const Fingerprint fp(filled<32>(0x13));
  const auto seed = filled<32>(0x31);
  auto sealed = seal_to_fresh_key(p, SuiteId::MtePq5, fp, &seed, kText);
  if (!sealed) return false;
  auto opened = open_with(p, sealed->container, sealed->keys.secret_key, SuiteId::MtePq5,
                          format::TauKey{format::View32(seed), format::View32(fp)});
  return opened && same_text(opened->plaintext, kText);
}

// Everything matches the sealing except the seed inside the TauKey, so a rejection here comes from
// that seed alone.
bool mte_rejects_wrong_tau(const provider::CryptoProvider& p) {
  const Fingerprint fp(filled<32>(0x14));
  const auto seed = filled<32>(0x41);
  const auto wrong_seed = filled<32>(0x42);
  auto sealed = seal_to_fresh_key(p, SuiteId::MtePq5, fp, &seed, "secret payload");
  if (!sealed) return false;
  auto parsed = format::parse_container(sealed->container);
  if (!parsed) return false;
  format::OpenRequest request;
  request.kem_secret_key = sealed->keys.secret_key;
  request.provider = &p;
  request.suite_id = SuiteId::MtePq5;
  request.tau = format::TauKey{format::View32(wrong_seed), format::View32(fp)};
  return !format::open_container(*parsed, request).ok();
}

bool mte_rejects_tampered_envelope(const provider::CryptoProvider& p) {
  const Fingerprint fp(filled<32>(0x15));
  const auto seed = filled<32>(0x51);
  auto sealed = seal_to_fresh_key(p, SuiteId::MtePq5, fp, &seed, "tamper test payload");
  if (!sealed) return false;
  Bytes& c = sealed->container;
  // Flips the byte 20 from the end, or the first byte when the container is shorter than 20; in a
  // 500-byte container, index 480 is flipped. Key, seed and fingerprint stay correct, so only this
  // damage can make opening fail.
  if (!c.empty()) c[c.size() >= 20 ? c.size() - 20 : 0] ^= 0xff;
  auto opened = open_with(p, c, sealed->keys.secret_key, SuiteId::MtePq5,
                          format::TauKey{format::View32(seed), format::View32(fp)});
  return !opened.ok();
}

}  // namespace

// Runs the checks in a fixed order, printing one PASS or FAIL row for each and then a summary.
// Returns 0 when none failed and 1 otherwise; when every row passes, the summary reports 15.
int run_self_test_checks(ProviderSelector select) {
  print_heading("QuvAr Self-Test Suite");
  (void)print_line("");
  std::uint32_t passed = 0, failed = 0;
  // Prints the row and increments the counter that matches the outcome, so passed plus failed
  // always equals the number of rows printed.
  auto record = [&](std::string_view label, bool ok) {
    print_check_row(ok, label, ok ? "PASS" : "FAIL");
    ++(ok ? passed : failed);
  };
  // Each provider check selects its own provider and releases it when done.
  auto with_provider = [&](std::string_view label, bool (*check)(const provider::CryptoProvider&)) {
    auto p = select();
    // A provider that cannot be selected marks the row FAIL without calling the check.
    record(label, p.ok() && check(**p));
  };

  // Tests selection alone; the provider obtained here is dropped at once.
  record("Provider available", select().ok());
  with_provider("KEM keygen", kem_keygen);
  with_provider("Sig keygen", sig_keygen);
  with_provider("KEM encap/decap roundtrip", kem_roundtrip);
  with_provider("Sign/verify roundtrip", sig_roundtrip);
  with_provider("Sig rejects tampered message", sig_rejects_tampered);
  // These four checks call the crypto library directly and need no provider.
  record("Passphrase wrap/unwrap", wrap_roundtrip());
  record("Wrong passphrase rejected", wrong_passphrase_rejected());
  record("AEAD encrypt/decrypt roundtrip", aead_roundtrip());
  record("AEAD rejects tampered ciphertext", aead_rejects_tampered());
  with_provider("Container encrypt/decrypt roundtrip", container_roundtrip);
  with_provider("Container rejects wrong key", container_rejects_wrong_key);
  with_provider("MTE-PQ5 encrypt/decrypt roundtrip", mte_roundtrip);
  with_provider("MTE-PQ5 rejects wrong \xCF\x84", mte_rejects_wrong_tau);
  with_provider("MTE-PQ5 rejects tampered envelope", mte_rejects_tampered_envelope);

  (void)print_line("");
  // Success prints to standard output in green; any failure prints both counts to standard error
  // in red (for example 2 failed, 13 passed) and returns 1.
  if (failed == 0) {
    (void)print_line(green(fmt::format("All {} tests passed.", passed)));
    return 0;
  }
  eprint_line(red(fmt::format("{} test(s) failed, {} passed.", failed, passed)));
  return 1;
}

// Ignores its arguments and context: the checks get their providers from provider::select_provider
// rather than from the context's provider.
CommandResult run_self_test(const NoArgs&, const RunContext&) {
  return run_self_test_checks(&provider::select_provider);
}

}  // namespace quvar::cli
