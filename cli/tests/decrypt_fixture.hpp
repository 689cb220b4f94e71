/*
 * Helpers for decrypt end-to-end tests that build their inputs in-process and then run the built
 * binary against them. make_bundle writes a passphrase-protected key file and its public file,
 * keeping in a Bundle what a sender needs. make_tau writes a τ datum bound to a bundle's
 * fingerprint. seal produces a container from those values, and put or put_armored write it into
 * the test's temporary directory. run_session starts the binary there, with or without a terminal,
 * typing answers at prompts, and listing shows which files a run left behind.
 */
#pragma once
// The fixture shared by the e2e_cmd_decrypt_*_test.cpp files. Key files, containers and τ
// datum files are made with the format and crypto libraries, with small Argon2id costs.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <set>

#include "quvar/cli/output.hpp"
#include "quvar/common/base64.hpp"
#include "quvar/common/hex.hpp"
#include "quvar/common/secret.hpp"
#include "quvar/crypto/identity.hpp"
#include "quvar/crypto/suite.hpp"
#include "quvar/crypto/wrap.hpp"
#include "quvar/format/armor.hpp"
#include "quvar/format/container.hpp"
#include "quvar/format/key_files.hpp"
#include "quvar/format/tau_file.hpp"
#include "quvar/format/timestamp.hpp"
#include "quvar/provider/provider.hpp"
#include "support/child_process.hpp"
#include "support/colours.hpp"
#include "support/quvar_fixture.hpp"

namespace quvar::cli::decrypt_e2e {

namespace fs = std::filesystem;
using crypto::SuiteId;
using quvar::testing::current_umask;
using quvar::testing::RunOptions;
using quvar::testing::RunResult;

using quvar::testing::kEnd;
using quvar::testing::kGreen;
using quvar::testing::kYellow;
// The passphrase bundles use by default; the constructor also writes it to pass.txt.
inline const std::string kPass = "correct horse battery";
inline const std::string kWarning =
    kYellow + "Message has a signature but no --verify-sender key was provided." + kEnd + "\n";

// A key bundle on disk (name.qkey, name.qpub) and what a sender needs in memory.
struct Bundle {
  std::string subject;
  SuiteId suite = SuiteId::PQ5;
  fs::path qkey, qpub;
  Bytes kem_public_key;
  SecretBytes sig_secret_key;
  Fingerprint fingerprint{};
};

// The seed is kept in memory so seal can use it directly, while the file holds it wrapped under a
// passphrase.
struct Tau {
  std::array<std::uint8_t, 32> seed{};
  fs::path path;
};

// One programme run in a session of its own. With a terminal, a pseudo-terminal becomes its
// controlling terminal and each answer is typed once the terminal shows its prompt; what the
// programme wrote to its terminal is in .terminal.
using SessionRun = quvar::testing::ChildRun;

// run_session appends the newline to answer before typing it.
struct TtyAnswer {
  std::string prompt;
  std::string answer;
};

class DecryptCommand : public quvar::testing::QuvarTest {
 protected:
  // The pass file exists before any test body runs, holding kPass followed by a newline.
  DecryptCommand() { write_file(pass_file(), kPass + "\n"); }

  fs::path pass_file() const { return tmp() / "pass.txt"; }

  // Each call draws fresh KEM and signature key pairs from the real provider, so two bundles with
  // the same name are different identities.
  Bundle make_bundle(const std::string& name, SuiteId suite = SuiteId::PQ5,
                     const std::string& passphrase = kPass) const {
    auto kem = provider_.kem_keypair(suite);
    auto sig = provider_.sig_keypair(suite);
    EXPECT_TRUE(kem.ok() && sig.ok());
    Bundle b;
    b.subject = name + "@example.org";
    b.suite = suite;
    b.qkey = tmp() / (name + ".qkey");
    b.qpub = tmp() / (name + ".qpub");
    b.kem_public_key = kem->public_key;
    b.fingerprint =
        crypto::identity_fingerprint({b.subject, {}, {}}, suite, kem->public_key, sig->public_key);

    format::QKeyFile key;
    key.suite_id = crypto::suite_number(suite);
    key.suite_name = std::string(crypto::suite_display_name(suite));
    key.subject = b.subject;
    // The last digit is the name's length mod 10, e.g. "alice" ends in 5; names whose lengths
    // share a last digit get the same key id.
    key.key_id = "00000000-0000-4000-8000-00000000000" + std::to_string(name.size() % 10);
    key.fingerprint = hex_encode(b.fingerprint);
    // One set of KDF parameters is stored once and used to wrap both secrets below.
    key.kdf = *crypto::KdfParams::generate(256, 1, 1);
    key.kem_secret_encrypted = *crypto::wrap_secret(as_bytes(passphrase), kem->secret_key, key.kdf);
    key.sig_secret_encrypted = *crypto::wrap_secret(as_bytes(passphrase), sig->secret_key, key.kdf);
    key.kem_public_key = base64_encode(kem->public_key);
    key.sig_public_key = base64_encode(sig->public_key);
    key.key_usage.bits = 15;
    key.created_at = format::utc_timestamp_now();
    EXPECT_TRUE(format::write_key_file(b.qkey, key).ok());
    EXPECT_TRUE(format::save_pub_file(b.qpub, format::public_key_of(key)).ok());
    // Moved only now, after wrap_secret has already used the signing secret for the key file.
    b.sig_secret_key = std::move(sig->secret_key);
    return b;
  }

  // A τ datum bound to `bound`'s fingerprint, wrapped under `passphrase`.
  Tau make_tau(const std::string& name, const Bundle& bound,
               const std::string& passphrase = "tau pass") const {
    Tau t;
    // A fixed seed 1, 8, 15, up to 218 for index 31, so each run and each datum carries the same
    // bytes.
    for (std::size_t i = 0; i < t.seed.size(); ++i)
      t.seed[i] = static_cast<std::uint8_t>(i * 7 + 1);
    t.path = tmp() / (name + ".qtau");
    format::QTauFile f;
    f.suite_id = 0x0200;
    f.suite_name = "MTE-PQ5";
    f.key_fingerprint = hex_encode(bound.fingerprint);
    // Eight sections, the same count seal sets when given a τ.
    f.section_count = 8;
    f.policy_label = "default";
    f.created_at = format::utc_timestamp_now();
    f.kdf = *crypto::KdfParams::generate(256, 1, 1);
    // The seed travels base64-encoded inside a JSON secret, and that JSON text is what gets
    // wrapped.
    const std::string secret = format::tau_secret_to_json({base64_encode(t.seed), 0});
    f.tau_encrypted = *crypto::wrap_secret(as_bytes(passphrase), as_bytes(secret), f.kdf);
    EXPECT_TRUE(format::save_tau_file(t.path, f).ok());
    return t;
  }

  // A container for `to`, signed by `signer` when given, under `to`'s suite unless another is
  // named; MTE-PQ5 needs `tau`.
  Bytes seal(const Bundle& to, std::string_view plaintext, const Bundle* signer = nullptr,
             const Tau* tau = nullptr) const {
    format::SealRequest req;
    req.suite_id = to.suite;
    if (signer) {
      // The signature is made under to.suite, whatever suite the signer's bundle was created with.
      auto sig = provider_.sig_sign(to.suite, signer->sig_secret_key, as_bytes(plaintext));
      EXPECT_TRUE(sig.ok());
      req.signature = *sig;
      req.sender_fingerprint = signer->fingerprint;
    }
    req.recipient_kem_public_key = to.kem_public_key;
    req.recipient_fingerprint = to.fingerprint;
    // The container is bound to the recipient's own fingerprint.
    req.binding_fingerprint = to.fingerprint;
    req.plaintext = as_bytes(plaintext);
    req.provider = &provider_;
    if (tau) {
      req.decoding_seed = format::View32(tau->seed);
      req.section_count = 8;
    }
    auto sealed = format::seal_container(std::move(req));
    EXPECT_TRUE(sealed.ok()) << sealed.error().message();
    // On failure the test is already marked failed and empty bytes come back.
    return sealed.ok() ? *sealed : Bytes{};
  }

  fs::path put(const std::string& name, ByteView bytes) const {
    write_file(tmp() / name, std::string(as_text(bytes)));
    return tmp() / name;
  }
  fs::path put_armored(const std::string& name, ByteView bytes,
                       format::ArmorKind kind = format::ArmorKind::Message) const {
    write_file(tmp() / name, format::armor_encode(bytes, kind));
    return tmp() / name;
  }

  // Sorted file names in the temporary directory, for checking what a run created or left out.
  std::set<std::string> listing() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(tmp())) names.insert(e.path().filename());
    return names;
  }

  static std::string p(const fs::path& path) { return path.string(); }

  SessionRun run_session(const std::vector<std::string>& args, std::vector<TtyAnswer> answers,
                         bool with_tty = true, const std::string& stdin_data = "") const;

  provider::OqsProvider provider_;
};

// The child gets HOME set to user_home and runs in the temporary directory, so relative paths in
// args resolve there; stdin_data goes to its standard input.
inline SessionRun DecryptCommand::run_session(const std::vector<std::string>& args,
                                              std::vector<TtyAnswer> answers, bool with_tty,
                                              const std::string& stdin_data) const {
  using namespace quvar::testing;
  ChildOptions o{.env = {{"HOME", user_home().string()}},
                 .cwd = tmp(),
                 .session = with_tty ? Session::Terminal : Session::NoTerminal,
                 .stdin_data = stdin_data,
                 .timeout = std::chrono::seconds(60)};
  for (const TtyAnswer& a : answers) o.answers.push_back({a.prompt, a.answer + "\n"});
  SessionRun run = run_program(quvar_binary(), args, std::move(o));
  // A prompt that never came: fail instead of hanging.
  if (run.timed_out) ADD_FAILURE() << "timed out; terminal so far: " << run.terminal;
  // A timed-out run is still returned, so the caller's own checks can report what it saw.
  return run;
}

inline std::string bytes_text(const Bytes& b) {
  return std::string(as_text(b));
}

}  // namespace quvar::cli::decrypt_e2e
