#pragma once
// Key bundles and certificates made through the libraries, for the end-to-end tests of sign,
// verify, cert and trust: cheap Argon2id costs, any suite, and certificates with any dates or
// fields so a test can show exactly the fault it is about.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "quvar/cli/output.hpp"
#include "quvar/common/base64.hpp"
#include "quvar/common/hex.hpp"
#include "quvar/crypto/identity.hpp"
#include "quvar/crypto/suite.hpp"
#include "quvar/crypto/wrap.hpp"
#include "quvar/format/certificate.hpp"
#include "quvar/format/key_files.hpp"
#include "quvar/format/timestamp.hpp"
#include "quvar/provider/provider.hpp"
#include "support/quvar_fixture.hpp"

namespace quvar::testing {

inline const provider::CryptoProvider& test_provider() {
  static const auto p = [] {
    auto r = provider::select_provider();
    if (!r) throw std::runtime_error("no provider");
    return std::move(r).value();
  }();
  return *p;
}

struct Bundle {
  std::filesystem::path key_path;   // .qkey
  std::filesystem::path pub_path;   // .qpub
  std::filesystem::path pass_path;  // passphrase file
  format::QKeyFile key;
  format::QPubFile pub;
  SecretBytes sig_secret;  // kept for signing certificates in tests
};

// A bundle "{dir}/{name}.qkey" + ".qpub" wrapped under `passphrase` (also written to
// "{dir}/{name}.pass" with a trailing newline) with Argon2id at 256 KiB, one pass.
inline Bundle make_bundle(const std::filesystem::path& dir, const std::string& name,
                          const std::string& subject, crypto::SuiteId suite = crypto::SuiteId::PQ5,
                          const std::string& passphrase = "correct horse") {
  const auto& p = test_provider();
  auto kem = p.kem_keypair(suite);
  auto sig = p.sig_keypair(suite);
  if (!kem || !sig) throw std::runtime_error("keypair failed");
  auto kdf = crypto::KdfParams::generate(256, 1, 1);
  if (!kdf) throw std::runtime_error("kdf params failed");

  Bundle b;
  format::QKeyFile& k = b.key;
  k.suite_id = crypto::suite_number(suite);
  k.suite_name = std::string(crypto::suite_display_name(suite));
  k.subject = subject;
  k.key_id = crypto::new_key_id().value();
  k.fingerprint = hex_encode(crypto::identity_fingerprint(crypto::KeyIdentity{subject, {}, {}},
                                                          suite, kem->public_key, sig->public_key));
  k.kdf = *kdf;
  k.kem_secret_encrypted =
      crypto::wrap_secret(as_bytes(passphrase), kem->secret_key, k.kdf).value();
  k.sig_secret_encrypted =
      crypto::wrap_secret(as_bytes(passphrase), sig->secret_key, k.kdf).value();
  k.kem_public_key = base64_encode(kem->public_key);
  k.sig_public_key = base64_encode(sig->public_key);
  k.key_usage.bits = 15;
  const auto now = format::unix_now();
  k.created_at = format::utc_timestamp_at(now);
  k.expires_at = format::expiry_timestamp(365, now);
  b.pub = format::public_key_of(k);
  b.sig_secret = std::move(sig->secret_key);

  std::filesystem::create_directories(dir);
  b.key_path = dir / (name + ".qkey");
  b.pub_path = dir / (name + ".qpub");
  b.pass_path = dir / (name + ".pass");
  if (!format::write_key_file(b.key_path, k)) throw std::runtime_error("write key failed");
  if (!format::save_pub_file(b.pub_path, b.pub)) throw std::runtime_error("write pub failed");
  std::ofstream(b.pass_path, std::ios::binary) << passphrase << "\n";
  return b;
}

// Recomputes the fingerprint and signs it with `signer`'s signature key under `suite`.
inline void resign(format::QCertFile& c, const Bundle& signer, crypto::SuiteId suite) {
  c.certificate_fingerprint = format::compute_certificate_fingerprint(c);
  auto s = test_provider().sig_sign(suite, signer.sig_secret, as_bytes(c.certificate_fingerprint));
  if (!s) throw std::runtime_error("sign failed");
  c.issuer_signature = base64_encode(*s);
}

// A certificate for `subject` signed by `signer`, valid from `not_before` to `not_after`
// (seconds since 1970).
inline format::QCertFile make_cert(const Bundle& signer, const format::QPubFile& subject,
                                   std::uint64_t not_before, std::uint64_t not_after,
                                   const std::string& serial = "0011223344556677") {
  const auto suite = *crypto::suite_from_number(signer.key.suite_id);
  format::QCertFile c;
  c.serial = serial;
  c.issuer = signer.key.subject;
  c.subject = subject.subject;
  c.suite_id = signer.key.suite_id;
  c.suite_name = signer.key.suite_name;
  c.subject_public_key = subject;
  c.validity = {format::utc_timestamp(not_before), format::utc_timestamp(not_after)};
  c.key_usage.bits = crypto::KeyUsage::kEncrypt | crypto::KeyUsage::kVerify;
  c.signature_algorithm = std::string(crypto::suite_signature_algorithm(suite));
  c.self_signed = c.issuer == c.subject;
  resign(c, signer, suite);
  return c;
}

inline std::uint64_t now_unix() {
  return *format::unix_now();
}
constexpr std::uint64_t kDay = 86400;

// A self-signed certificate valid from yesterday for a year.
inline format::QCertFile self_signed_cert(const Bundle& b) {
  return make_cert(b, b.pub, now_unix() - kDay, now_unix() + 365 * kDay);
}

inline void save_cert(const std::filesystem::path& path, const format::QCertFile& c) {
  if (!format::save_cert_file(path, c)) throw std::runtime_error("save cert failed");
}

// A report table as the program prints it when standard output is not a terminal.
inline std::string table(const std::vector<cli::TableRow>& rows) {
  return cli::render_table(rows, false) + "\n";
}

// The ANSI colours of the commands' own lines.
inline std::string green(const std::string& s) {
  return "\x1b[32m" + s + "\x1b[39m";
}
inline std::string red(const std::string& s) {
  return "\x1b[31m" + s + "\x1b[39m";
}
inline std::string yellow(const std::string& s) {
  return "\x1b[33m" + s + "\x1b[39m";
}

}  // namespace quvar::testing
