#pragma once
// The fixture shared by the e2e_cmd_keys_*_test.cpp files: key files made through the
// libraries with small Argon2id costs, and the keys subcommands run through the built program.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quvar/cli/output.hpp"
#include "quvar/common/base64.hpp"
#include "quvar/common/hex.hpp"
#include "quvar/crypto/identity.hpp"
#include "quvar/crypto/suite.hpp"
#include "quvar/crypto/wrap.hpp"
#include "quvar/format/armor.hpp"
#include "quvar/format/key_files.hpp"
#include "quvar/format/timestamp.hpp"
#include "quvar/provider/provider.hpp"
#include "support/child_process.hpp"
#include "support/colours.hpp"
#include "support/file_size_limit.hpp"
#include "support/quvar_fixture.hpp"

namespace quvar::cli::keys_e2e {

namespace fs = std::filesystem;
using crypto::SuiteId;
using format::QKeyFile;
using format::QPubFile;
using quvar::testing::RunOptions;
using quvar::testing::RunResult;

using quvar::testing::kCyan;
using quvar::testing::kEnd;
using quvar::testing::kFail;
using quvar::testing::kGreen;
using quvar::testing::kHeadingOff;
using quvar::testing::kHeadingOn;
using quvar::testing::kOk;
using quvar::testing::kRed;
using quvar::testing::kYellow;

// ---- key files made through the libraries ----

struct KeyTraits {
  SuiteId suite = SuiteId::PQ5;
  std::string subject = "alice@example.org";
  std::optional<std::string> display_name = "Alice";
  std::optional<std::string> organization = "Example Org";
  std::optional<std::string> expires_at = "2031-05-06T07:08:09Z";
  format::ExportPolicy export_policy = format::ExportPolicy::NonExportable;
  bool hardware_bound = false;
  std::uint8_t usage = crypto::KeyUsage::kEncrypt | crypto::KeyUsage::kSign;
};

inline const provider::OqsProvider& pq() {
  static const provider::OqsProvider p;
  return p;
}

inline QKeyFile make_key(const std::string& passphrase, const KeyTraits& traits = {}) {
  auto kem = pq().kem_keypair(traits.suite);
  auto sig = pq().sig_keypair(traits.suite);
  auto kdf = crypto::KdfParams::generate(256, 1, 1);
  if (!kem || !sig || !kdf) throw std::runtime_error("key material");
  QKeyFile key;
  key.suite_id = crypto::suite_number(traits.suite);
  key.suite_name = std::string(crypto::suite_display_name(traits.suite));
  key.subject = traits.subject;
  key.display_name = traits.display_name;
  key.organization = traits.organization;
  key.key_id = *crypto::new_key_id();
  const crypto::KeyIdentity id{traits.subject, traits.display_name, traits.organization};
  key.fingerprint =
      hex_encode(crypto::identity_fingerprint(id, traits.suite, kem->public_key, sig->public_key));
  key.kdf = *kdf;
  key.kem_secret_encrypted = *crypto::wrap_secret(as_bytes(passphrase), kem->secret_key, *kdf);
  key.sig_secret_encrypted = *crypto::wrap_secret(as_bytes(passphrase), sig->secret_key, *kdf);
  key.kem_public_key = base64_encode(kem->public_key);
  key.sig_public_key = base64_encode(sig->public_key);
  key.key_usage = crypto::KeyUsage{traits.usage};
  key.export_policy = traits.export_policy;
  key.hardware_bound = traits.hardware_bound;
  key.created_at = "2025-01-02T03:04:05Z";
  key.expires_at = traits.expires_at;
  return key;
}

inline void save(const fs::path& path, const QKeyFile& key) {
  fs::create_directories(fs::absolute(path).parent_path());
  ASSERT_TRUE(format::write_key_file(path, key).ok()) << path;
}
inline void save(const fs::path& path, const QPubFile& pub) {
  fs::create_directories(fs::absolute(path).parent_path());
  ASSERT_TRUE(format::write_public_key_file(path, pub).ok()) << path;
}

inline QKeyFile load(const fs::path& path) {
  auto key = format::load_key_file(path);
  if (!key) throw std::runtime_error("cannot load " + path.string() + ": " + key.error().message());
  return std::move(key).value();
}

// Whether both secrets of the file open under the passphrase.
inline bool unlocks(const QKeyFile& key, const std::string& passphrase) {
  return crypto::unwrap_secret(as_bytes(passphrase), key.kem_secret_encrypted, key.kdf).ok() &&
         crypto::unwrap_secret(as_bytes(passphrase), key.sig_secret_encrypted, key.kdf).ok();
}

// The secrets open under the passphrase and belong to the file's public keys.
inline void expect_working_pair(const QKeyFile& key, const std::string& passphrase) {
  const auto suite = *crypto::suite_from_number(key.suite_id);
  auto kem_sk = crypto::unwrap_secret(as_bytes(passphrase), key.kem_secret_encrypted, key.kdf);
  auto sig_sk = crypto::unwrap_secret(as_bytes(passphrase), key.sig_secret_encrypted, key.kdf);
  ASSERT_TRUE(kem_sk.ok() && sig_sk.ok());
  const Bytes kem_pk = *base64_decode(key.kem_public_key);
  const Bytes sig_pk = *base64_decode(key.sig_public_key);
  auto enc = pq().kem_encapsulate(suite, kem_pk);
  ASSERT_TRUE(enc.ok());
  auto shared = pq().kem_decapsulate(suite, *kem_sk, enc->ciphertext);
  ASSERT_TRUE(shared.ok());
  EXPECT_TRUE(ct_equal(*shared, enc->shared_secret));
  const Bytes msg = to_bytes("rotation check");
  auto signature = pq().sig_sign(suite, *sig_sk, msg);
  ASSERT_TRUE(signature.ok());
  EXPECT_TRUE(*pq().sig_verify(suite, sig_pk, msg, *signature));
}

inline std::string heading(const std::string& text) {
  return kHeadingOn + text + kHeadingOff + "\n";
}
inline std::string table(const std::vector<TableRow>& rows) {
  return render_table(rows, false) + "\n";
}
inline std::string grouped(const std::string& fp) {
  return format_fingerprint(fp, false);
}

// ---- a program run with a controlling terminal (or with none) ----

struct Exchange {
  std::string prompt;  // waited for on the terminal
  std::string answer;  // then typed, with a line feed, once echo is off
};

using TerminalRun = quvar::testing::ChildRun;  // .result, and .terminal: what it wrote there

// Runs quvar in a session of its own. With `tty` its controlling terminal is a fresh
// pseudo-terminal on which the exchanges are played; without, it has no terminal at all.
// Standard input is an empty pipe and standard output and error are pipes, as in a script.
inline TerminalRun run_on_terminal(const std::vector<std::string>& args, const fs::path& home,
                                   const fs::path& cwd, const std::vector<Exchange>& script,
                                   bool tty = true) {
  using namespace quvar::testing;
  ChildOptions o{.env = {{"HOME", home.string()}},
                 .cwd = cwd,
                 .session = tty ? Session::Terminal : Session::NoTerminal,
                 .timeout = std::chrono::seconds(60)};
  for (const Exchange& e : script) o.answers.push_back({e.prompt, e.answer + "\n"});
  TerminalRun run = run_program(quvar_binary(), args, std::move(o));
  if (run.timed_out)
    ADD_FAILURE() << "the program did not finish; terminal so far: " << run.terminal;
  return run;
}

class KeysCommand : public quvar::testing::QuvarTest {
 protected:
  // A passphrase file in the working directory.
  std::string pass_file(const std::string& passphrase, const std::string& name = "pass.txt") {
    write_file(tmp() / name, passphrase + "\n");
    return name;
  }
  // A private key file (relative paths are below the working directory).
  QKeyFile key_at(const std::string& rel, const std::string& passphrase = "correct horse",
                  const KeyTraits& traits = {}) {
    QKeyFile key = make_key(passphrase, traits);
    save(tmp() / rel, key);
    return key;
  }
  TerminalRun on_terminal(const std::vector<std::string>& args,
                          const std::vector<Exchange>& script) {
    return run_on_terminal(args, user_home(), tmp(), script);
  }
  TerminalRun without_terminal(const std::vector<std::string>& args) {
    return run_on_terminal(args, user_home(), tmp(), {}, false);
  }
};

}  // namespace quvar::cli::keys_e2e
