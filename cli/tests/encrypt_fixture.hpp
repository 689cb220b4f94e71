#pragma once
// Key bundles and τ datum files written through the libraries with cheap Argon2id costs, and
// opening a container the way its recipient would, for the encrypt command's tests.
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

#include "quvar/common/base64.hpp"
#include "quvar/common/hex.hpp"
#include "quvar/common/random.hpp"
#include "quvar/common/secret.hpp"
#include "quvar/crypto/identity.hpp"
#include "quvar/crypto/suite.hpp"
#include "quvar/crypto/wrap.hpp"
#include "quvar/format/armor.hpp"
#include "quvar/format/container.hpp"
#include "quvar/format/inspect.hpp"
#include "quvar/format/key_files.hpp"
#include "quvar/format/tau_file.hpp"
#include "quvar/format/timestamp.hpp"
#include "quvar/provider/provider.hpp"

namespace quvar::testing::encrypt {

namespace fs = std::filesystem;
using crypto::SuiteId;

inline const provider::CryptoProvider& test_provider() {
  static const auto p = [] {
    auto r = provider::select_provider();
    if (!r) throw std::runtime_error("no provider");
    return std::move(r).value();
  }();
  return *p;
}

// A key bundle written through the format library, wrapped with cheap Argon2id costs.
struct Bundle {
  fs::path key_path, pub_path, pass_path;
  format::QKeyFile key;
  format::QPubFile pub;
  SecretBytes kem_secret;
  Bytes sig_public;
  format::Fingerprint fingerprint{};
};

inline Bundle make_bundle(const fs::path& dir, const std::string& name, SuiteId suite,
                   const std::string& passphrase = "open sesame") {
  const auto& p = test_provider();
  auto kem = p.kem_keypair(suite);
  auto sig = p.sig_keypair(suite);
  auto kdf = crypto::KdfParams::generate(256, 1, 1);
  if (!kem || !sig || !kdf) throw std::runtime_error("key material");
  const std::string subject = name + "@example.org";
  const auto fp = crypto::identity_fingerprint({subject, {}, {}}, suite, kem->public_key,
                                               sig->public_key);
  Bundle b;
  format::QKeyFile& k = b.key;
  k.suite_id = crypto::suite_number(suite);
  k.suite_name = std::string(crypto::suite_display_name(suite));
  k.subject = subject;
  k.key_id = crypto::new_key_id().value();
  k.fingerprint = hex_encode(fp);
  k.kdf = *kdf;
  k.kem_secret_encrypted = crypto::wrap_secret(as_bytes(passphrase), kem->secret_key, k.kdf).value();
  k.sig_secret_encrypted = crypto::wrap_secret(as_bytes(passphrase), sig->secret_key, k.kdf).value();
  k.kem_public_key = base64_encode(kem->public_key);
  k.sig_public_key = base64_encode(sig->public_key);
  k.key_usage.bits = 15;
  k.created_at = format::utc_timestamp_now();
  k.expires_at = format::expiry_timestamp(365);
  b.pub = format::public_key_of(k);
  b.kem_secret = std::move(kem->secret_key);
  b.sig_public = sig->public_key;
  b.fingerprint = fp;
  b.key_path = dir / (name + ".qkey");
  b.pub_path = dir / (name + ".qpub");
  b.pass_path = dir / (name + ".pass");
  if (!format::write_key_file(b.key_path, k) || !format::save_pub_file(b.pub_path, b.pub))
    throw std::runtime_error("write key files");
  std::ofstream(b.pass_path, std::ios::binary) << passphrase << "\n";
  return b;
}

// A τ datum for `owner` under `passphrase`.
struct Tau {
  fs::path path;
  std::array<std::uint8_t, 32> seed{};
  std::uint8_t sections = 0;
};

inline Tau make_tau(const fs::path& path, const Bundle& owner, std::uint8_t sections,
             const std::string& passphrase) {
  Tau t;
  t.path = path;
  t.sections = sections;
  if (!os_random(t.seed)) throw std::runtime_error("random");
  format::QTauFile f;
  f.suite_id = crypto::suite_number(SuiteId::MtePq5);
  f.suite_name = "MTE-PQ5";
  f.key_fingerprint = owner.key.fingerprint;
  f.section_count = sections;
  f.policy_label = "default";
  f.created_at = format::utc_timestamp_now();
  f.kdf = crypto::KdfParams::generate(256, 1, 1).value();
  const std::string secret =
      format::tau_secret_to_json({base64_encode(t.seed), 0});
  f.tau_encrypted = crypto::wrap_secret(as_bytes(passphrase), as_bytes(secret), f.kdf).value();
  if (!format::save_tau_file(path, f)) throw std::runtime_error("write tau");
  return t;
}

inline Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// What the recipient gets out of a container (raw or armored).
struct Opened {
  format::ParsedContainer parsed;
  format::OpenedMessage message;
  std::string plaintext() const { return std::string(as_text(message.plaintext)); }
};

// The container bytes of a raw or armored (as a message) container.
inline Bytes raw_container(const std::string& data) {
  if (data.rfind("-----BEGIN", 0) != 0) return bytes_of(data);
  auto d = format::armor_decode(data);
  if (!d) throw std::runtime_error("armor: " + d.error().message());
  if (d->kind != format::ArmorKind::Message) throw std::runtime_error("armor kind");
  return d->bytes;
}

inline Opened open_as(const std::string& data, const Bundle& recipient, const Tau* tau = nullptr) {
  const Bytes raw = raw_container(data);
  auto parsed = format::parse_container(raw);
  if (!parsed) throw std::runtime_error("parse: " + parsed.error().message());
  format::OpenRequest req;
  req.kem_secret_key = recipient.kem_secret.view();
  req.provider = &test_provider();
  req.suite_id = *crypto::suite_from_number(parsed->suite_id);
  if (tau) req.tau = format::TauKey{format::View32(tau->seed), format::View32(recipient.fingerprint)};
  auto opened = format::open_container(*parsed, req);
  if (!opened) throw std::runtime_error("open: " + opened.error().message());
  return {std::move(parsed).value(), std::move(opened).value()};
}

inline bool has_envelope(const std::string& data) {
  auto report = format::inspect_container(raw_container(data));
  return report && report->has_mte_envelope;
}

}  // namespace quvar::testing::encrypt
