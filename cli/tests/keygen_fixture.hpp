/*
 * Builds argument lists for the keygen subcommand and checks that a generated key bundle holds
 * together. SetUp writes the passphrase file before each test, and keygen_pw refers to it only by
 * the relative name pw.txt. keygen_pw puts the passphrase option in front of the caller's
 * arguments, and keygen then puts the cheap cost options in front of both. expect_sound_bundle
 * loads the .qkey/.qpub pair, recomputes the fingerprint and unwraps both secrets. It then runs
 * one KEM encapsulation and one signature through the provider to prove that each secret pairs
 * with its public key.
 */
#pragma once
// The fixture shared by the e2e_cmd_keygen_*_test.cpp files: keygen run through the built
// program, and checks of the bundle it writes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "quvar/cli/output.hpp"
#include "quvar/common/base64.hpp"
#include "quvar/common/hex.hpp"
#include "quvar/crypto/identity.hpp"
#include "quvar/crypto/suite.hpp"
#include "quvar/crypto/wrap.hpp"
#include "quvar/format/armor.hpp"
#include "quvar/format/key_files.hpp"
#include "quvar/format/tau_file.hpp"
#include "quvar/format/timestamp.hpp"
#include "quvar/provider/provider.hpp"
#include "support/quvar_fixture.hpp"
#include "support/tty_session.hpp"

namespace quvar::testing::keygen_e2e {

namespace fs = std::filesystem;
using nlohmann::json;

// The expected completion line, escapes and trailing newline included.
inline const std::string kGreenDone = "\x1b[32mKey bundle generated successfully.\x1b[39m\n";

// The expected progress line in cyan; suite "PQ5" and subject "a@b" give "Generating PQ5 key
// bundle for 'a@b'..." between the colour escapes.
inline std::string generating_line(const std::string& suite, const std::string& subject) {
  return "\x1b[36mGenerating " + suite + " key bundle for '" + subject + "'...\x1b[39m\n";
}

// A decode failure is recorded as a nonfatal failure naming the text, and empty Bytes come back so
// the caller goes on; later checks on the empty key then fail visibly.
inline Bytes b64(const std::string& text) {
  auto r = base64_decode(text);
  EXPECT_TRUE(r.ok()) << text;
  return r.ok() ? std::move(r).value() : Bytes{};
}

class KeygenTest : public QuvarTest {
 protected:
  static constexpr const char* kPassphrase = "correct horse";

  // The passphrase is written with a trailing newline, as a line of its own.
  void SetUp() override { write_file(tmp() / "pw.txt", std::string(kPassphrase) + "\n"); }

  // keygen with cheap Argon2id costs and the passphrase file, then `extra`.
  static std::vector<std::string> keygen(std::vector<std::string> extra) {
    // Memory 64, time 1 and threads 1 keep the key derivation fast; keygen({"--suite", "pq3"})
    // gives these seven words followed by --suite pq3.
    std::vector<std::string> args = {"keygen", "--kdf-memory",  "64", "--kdf-time",
                                     "1",      "--kdf-threads", "1"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  static std::vector<std::string> keygen_pw(std::vector<std::string> extra) {
    // The options are inserted at the front of extra, so they land after the cost options and
    // before the caller's own arguments.
    extra.insert(extra.begin(), {"--passphrase-file", "pw.txt"});
    return keygen(std::move(extra));
  }

  json load_json(const fs::path& p) const { return json::parse(read_file(tmp() / p)); }

  // Every file below tmp() except the passphrase file, as relative paths.
  std::set<std::string> files() const {
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(tmp())) {
      // Directories are skipped, but symlinks are listed whatever they point to.
      if (!e.is_regular_file() && !e.is_symlink()) continue;
      const std::string rel = fs::relative(e.path(), tmp()).string();
      // Only the top-level pw.txt is dropped; a nested "sub/pw.txt" is kept.
      if (rel != "pw.txt") names.insert(rel);
    }
    return names;
  }

  // The bundle at `base` (.qkey/.qpub) is whole: the identity fingerprint matches its public
  // keys, the public file is the public half of the private one, and the passphrase unwraps
  // secrets that pair with the public keys.
  void expect_sound_bundle(const fs::path& base, const std::string& passphrase) const {
    SCOPED_TRACE(base.string());
    // The suffix is appended to the string rather than replacing an extension, so "out/a.b"
    // becomes "out/a.b.qkey".
    auto key = format::load_key_file(tmp() / (base.string() + ".qkey"));
    auto pub = format::load_pub_file(tmp() / (base.string() + ".qpub"));
    ASSERT_TRUE(key.ok() && pub.ok());
    // The public file must equal what public_key_of derives from the private file, field for
    // field.
    EXPECT_EQ(*pub, format::public_key_of(*key));
    const auto suite = crypto::suite_from_number(key->suite_id);
    ASSERT_TRUE(suite.has_value());
    EXPECT_EQ(key->suite_name, crypto::suite_display_name(*suite));

    const Bytes kem_pk = b64(key->kem_public_key), sig_pk = b64(key->sig_public_key);
    const crypto::KeyIdentity id{key->subject, key->display_name, key->organization};
    // The fingerprint is recomputed from the identity fields, the suite and the decoded public
    // keys, then compared in hex.
    EXPECT_EQ(key->fingerprint,
              hex_encode(crypto::identity_fingerprint(id, *suite, kem_pk, sig_pk)));

    auto kem_sk = crypto::unwrap_secret(as_bytes(passphrase), key->kem_secret_encrypted, key->kdf);
    auto sig_sk = crypto::unwrap_secret(as_bytes(passphrase), key->sig_secret_encrypted, key->kdf);
    ASSERT_TRUE(kem_sk.ok() && sig_sk.ok()) << "passphrase does not unwrap the bundle";
    provider::OqsProvider oqs;
    // A fresh encapsulation against the public key must decapsulate to the same secret under the
    // unwrapped KEM secret.
    auto enc = oqs.kem_encapsulate(*suite, kem_pk);
    ASSERT_TRUE(enc.ok());
    auto shared = oqs.kem_decapsulate(*suite, *kem_sk, enc->ciphertext);
    ASSERT_TRUE(shared.ok());
    EXPECT_TRUE(ct_equal(*shared, enc->shared_secret)) << "KEM secret does not fit its public key";
    const Bytes msg = to_bytes("bundle check");
    auto sig = oqs.sig_sign(*suite, *sig_sk, msg);
    ASSERT_TRUE(sig.ok());
    auto valid = oqs.sig_verify(*suite, sig_pk, msg, *sig);
    ASSERT_TRUE(valid.ok());
    // valid.ok() only says verification ran; *valid says the signature was accepted.
    EXPECT_TRUE(*valid) << "signature secret does not fit its public key";
  }
};

}  // namespace quvar::testing::keygen_e2e
