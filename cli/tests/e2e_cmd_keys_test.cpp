// The keys subcommands that look at, re-wrap, rotate, import and export key files, through the
// built program. Key files are made through the libraries with small Argon2id costs.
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
#include "support/file_size_limit.hpp"
#include "support/quvar_fixture.hpp"

namespace quvar::cli {
namespace {

namespace fs = std::filesystem;
using crypto::SuiteId;
using format::QKeyFile;
using format::QPubFile;
using quvar::testing::RunOptions;
using quvar::testing::RunResult;

const std::string kGreen = "\x1b[32m";
const std::string kRed = "\x1b[31m";
const std::string kYellow = "\x1b[33m";
const std::string kCyan = "\x1b[36m";
const std::string kEnd = "\x1b[39m";
const std::string kOk = "\x1b[1m\x1b[32m[OK]\x1b[39m\x1b[0m";
const std::string kFail = "\x1b[1m\x1b[31m[FAIL]\x1b[39m\x1b[0m";
const std::string kHeadingOn = "\x1b[33m\x1b[1m";
const std::string kHeadingOff = "\x1b[0m\x1b[39m";

// ---- key files made through the libraries ----

struct KeySpec {
  SuiteId suite = SuiteId::PQ5;
  std::string subject = "alice@example.org";
  std::optional<std::string> display_name = "Alice";
  std::optional<std::string> organization = "Example Org";
  std::optional<std::string> expires_at = "2031-05-06T07:08:09Z";
  format::ExportPolicy export_policy = format::ExportPolicy::NonExportable;
  bool hardware_bound = false;
  std::uint8_t usage = crypto::KeyUsage::kEncrypt | crypto::KeyUsage::kSign;
};

const provider::OqsProvider& pq() {
  static const provider::OqsProvider p;
  return p;
}

QKeyFile make_key(const std::string& passphrase, const KeySpec& spec = {}) {
  auto kem = pq().kem_keypair(spec.suite);
  auto sig = pq().sig_keypair(spec.suite);
  auto kdf = crypto::KdfParams::generate(256, 1, 1);
  if (!kem || !sig || !kdf) throw std::runtime_error("key material");
  QKeyFile key;
  key.suite_id = crypto::suite_number(spec.suite);
  key.suite_name = std::string(crypto::suite_display_name(spec.suite));
  key.subject = spec.subject;
  key.display_name = spec.display_name;
  key.organization = spec.organization;
  key.key_id = *crypto::new_key_id();
  const crypto::KeyIdentity id{spec.subject, spec.display_name, spec.organization};
  key.fingerprint =
      hex_encode(crypto::identity_fingerprint(id, spec.suite, kem->public_key, sig->public_key));
  key.kdf = *kdf;
  key.kem_secret_encrypted = *crypto::wrap_secret(as_bytes(passphrase), kem->secret_key, *kdf);
  key.sig_secret_encrypted = *crypto::wrap_secret(as_bytes(passphrase), sig->secret_key, *kdf);
  key.kem_public_key = base64_encode(kem->public_key);
  key.sig_public_key = base64_encode(sig->public_key);
  key.key_usage = crypto::KeyUsage{spec.usage};
  key.export_policy = spec.export_policy;
  key.hardware_bound = spec.hardware_bound;
  key.created_at = "2025-01-02T03:04:05Z";
  key.expires_at = spec.expires_at;
  return key;
}

void save(const fs::path& path, const QKeyFile& key) {
  fs::create_directories(fs::absolute(path).parent_path());
  ASSERT_TRUE(format::write_key_file(path, key).ok()) << path;
}
void save(const fs::path& path, const QPubFile& pub) {
  fs::create_directories(fs::absolute(path).parent_path());
  ASSERT_TRUE(format::write_public_key_file(path, pub).ok()) << path;
}

QKeyFile load(const fs::path& path) {
  auto key = format::load_key_file(path);
  if (!key) throw std::runtime_error("cannot load " + path.string() + ": " + key.error().message());
  return std::move(key).value();
}

// Whether both secrets of the file open under the passphrase.
bool unlocks(const QKeyFile& key, const std::string& passphrase) {
  return crypto::unwrap_secret(as_bytes(passphrase), key.kem_secret_encrypted, key.kdf).ok() &&
         crypto::unwrap_secret(as_bytes(passphrase), key.sig_secret_encrypted, key.kdf).ok();
}

// The secrets open under the passphrase and belong to the file's public keys.
void expect_working_pair(const QKeyFile& key, const std::string& passphrase) {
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

std::string heading(const std::string& text) {
  return kHeadingOn + text + kHeadingOff + "\n";
}
std::string table(const std::vector<TableRow>& rows) {
  return render_table(rows, false) + "\n";
}
std::string grouped(const std::string& fp) {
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
TerminalRun run_on_terminal(const std::vector<std::string>& args, const fs::path& home,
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
                  const KeySpec& spec = {}) {
    QKeyFile key = make_key(passphrase, spec);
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

// ---- the frame ----

TEST_F(KeysCommand, RunContextFailsBeforeAnySubcommandTouchesAFile) {
  write_file(tmp() / "bad.toml", "this is = = not toml\n");
  key_at("team.qkey");
  write_file(tmp() / "keys.json", "{}");
  const std::vector<std::vector<std::string>> commands = {
      {"keys", "inspect", "team.qkey"},
      {"keys", "fingerprint", "team.qkey"},
      {"keys", "unlock-test", "-k", "team.qkey"},
      {"keys", "change-passphrase", "-k", "team.qkey"},
      {"keys", "rotate", "-k", "team.qkey", "--passphrase-file", "nowhere"},
      {"keys", "import", "team.qkey"},
      {"keys", "export", "alice@example.org"},
      {"keys", "public", "-k", "team.qkey"},
      {"keys", "generate", "--subject", "x", "--passphrase-file", "nowhere"},
  };
  const auto before = read_file(tmp() / "team.qkey");
  for (auto args : commands) {
    args.insert(args.begin(), {"--config", "bad.toml"});
    // No terminal at all: a prompt would fail differently from the run context.
    const TerminalRun t = without_terminal(args);
    EXPECT_EQ(t.result.status, 1) << args[3];
    EXPECT_EQ(t.result.out, "") << args[3];
    EXPECT_EQ(t.result.err, "error: failed to load config from bad.toml\n") << args[3];
  }
  EXPECT_EQ(read_file(tmp() / "team.qkey"), before);
  EXPECT_FALSE(fs::exists(tmp() / "team-rotated.qkey"));
  EXPECT_FALSE(fs::exists(tmp() / "team.qpub"));
  EXPECT_FALSE(fs::exists(quvar_home()));
}

// keys generate and keys public reach the same handlers as keygen and pub; the files they make
// go through the other subcommands.
TEST_F(KeysCommand, GeneratedBundleThroughEverySubcommand) {
  const RunResult gen =
      run({"keys", "generate", "--subject", "carol@example.org", "--suite", "pq3", "--out", "carol",
           "--random-passphrase", "--print-random-passphrase", "--kdf-memory", "256", "--kdf-time",
           "1", "--kdf-threads", "1", "--json", "--quiet"});
  ASSERT_EQ(gen.status, 0) << gen.err;
  const std::string prefix = "Generated passphrase: ";
  ASSERT_EQ(gen.err.substr(0, prefix.size()), prefix);
  const std::string passphrase = gen.err.substr(prefix.size(), 64);
  const auto report = nlohmann::json::parse(gen.out);
  const std::string fp = report["fingerprint"];
  EXPECT_EQ(report["qkey_path"], "carol.qkey");
  EXPECT_EQ(report["suite"], "PQ3");

  fs::remove(tmp() / "carol.qpub");
  const RunResult pub = run({"keys", "public", "-k", "carol.qkey"});
  EXPECT_EQ(pub.status, 0) << pub.err;
  EXPECT_EQ(pub.out, kGreen + "Public key written to carol.qpub" + kEnd + "\n");
  EXPECT_EQ(format::load_pub_file(tmp() / "carol.qpub").value(),
            format::public_key_of(load(tmp() / "carol.qkey")));

  for (const std::string path : {"carol.qkey", "carol.qpub"})
    EXPECT_EQ(run({"keys", "fingerprint", path}).out, grouped(fp) + "\n");
  const auto inspected =
      nlohmann::json::parse(run({"keys", "inspect", "carol.qkey", "--json"}).out);
  EXPECT_EQ(inspected["suite_id"], 0x0100);
  EXPECT_EQ(inspected["export_policy"], "NonExportable");
  EXPECT_EQ(inspected["kdf_memory_cost"], 256);

  write_file(tmp() / "gen.txt", passphrase);
  const RunResult unlock =
      run({"keys", "unlock-test", "-k", "carol.qkey", "--passphrase-file", "gen.txt"});
  EXPECT_EQ(unlock.status, 0) << unlock.err;

  ASSERT_EQ(run({"keys", "import", "carol.qkey"}).status, 0);
  fs::remove(tmp() / "carol.qkey");
  const RunResult exported = run({"keys", "export", fp.substr(0, 8)});
  EXPECT_EQ(exported.status, 0) << exported.err;
  const RunResult rotated =
      run({"keys", "rotate", "-k", "carol.qkey", "--passphrase-file", "gen.txt"});
  ASSERT_EQ(rotated.status, 0) << rotated.err;
  expect_working_pair(load(tmp() / "carol-rotated.qkey"), passphrase);
}

// ---- inspect ----

TEST_F(KeysCommand, InspectPrivateKeyTableShowsKdfRowsOnlyOnRequest) {
  const QKeyFile key = key_at("keys/team.qkey");
  const std::vector<TableRow> rows = {
      {"Type", "qkey"},
      {"Version", "1.0"},
      {"Subject", "alice@example.org"},
      {"Suite", "PQ5 (0x0101)"},
      {"Key ID", key.key_id},
      {"Fingerprint", grouped(key.fingerprint)},
      {"Key Usage", "encrypt, sign"},
      {"Created", "2025-01-02T03:04:05Z"},
      {"Expires", "2031-05-06T07:08:09Z"},
  };
  const RunResult plain = run({"keys", "inspect", "keys/team.qkey"});
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.err, "");
  EXPECT_EQ(plain.out, heading("QuvAr Private Key File: keys/team.qkey") + table(rows));

  std::vector<TableRow> with_kdf = rows;
  with_kdf.insert(with_kdf.end(), {{"KDF Algorithm", "argon2id"},
                                   {"KDF Memory (KiB)", "256"},
                                   {"KDF Time Cost", "1"},
                                   {"KDF Parallelism", "1"}});
  const RunResult meta = run({"keys", "inspect", "keys/team.qkey", "--secret-metadata"});
  EXPECT_EQ(meta.status, 0);
  EXPECT_EQ(meta.out, heading("QuvAr Private Key File: keys/team.qkey") + table(with_kdf));
  // Nothing secret is shown, and nothing asked.
  EXPECT_EQ(meta.out.find(key.kem_secret_encrypted.ciphertext), std::string::npos);
  EXPECT_EQ(meta.out.find(key.kdf.salt), std::string::npos);
}

TEST_F(KeysCommand, InspectWithoutExpiryLeavesTheRowOut) {
  KeySpec spec;
  spec.expires_at = std::nullopt;
  spec.suite = SuiteId::PQ3;
  spec.usage = 15;
  const QKeyFile key = key_at("k.qkey", "pw", spec);
  save(tmp() / "k.qpub", format::public_key_of(key));
  const RunResult priv = run({"keys", "inspect", "k.qkey", "--secret-metadata"});
  EXPECT_EQ(priv.out, heading("QuvAr Private Key File: k.qkey") +
                          table({{"Type", "qkey"},
                                 {"Version", "1.0"},
                                 {"Subject", "alice@example.org"},
                                 {"Suite", "PQ3 (0x0100)"},
                                 {"Key ID", key.key_id},
                                 {"Fingerprint", grouped(key.fingerprint)},
                                 {"Key Usage", "encrypt, decrypt, sign, verify"},
                                 {"Created", "2025-01-02T03:04:05Z"},
                                 {"KDF Algorithm", "argon2id"},
                                 {"KDF Memory (KiB)", "256"},
                                 {"KDF Time Cost", "1"},
                                 {"KDF Parallelism", "1"}}));
  const RunResult pub = run({"keys", "inspect", "k.qpub"});
  EXPECT_EQ(pub.status, 0);
  EXPECT_EQ(pub.out, heading("QuvAr Public Key File: k.qpub") +
                         table({{"Type", "qpub"},
                                {"Subject", "alice@example.org"},
                                {"Suite", "PQ3 (0x0100)"},
                                {"Key ID", key.key_id},
                                {"Fingerprint", grouped(key.fingerprint)},
                                {"Key Usage", "encrypt, decrypt, sign, verify"},
                                {"Created", "2025-01-02T03:04:05Z"}}));
}

TEST_F(KeysCommand, InspectPublicKeyTableEndsWithExpiryAndIgnoresSecretMetadata) {
  const QKeyFile key = key_at("k.qkey");
  save(tmp() / "dir/k.qpub", format::public_key_of(key));
  const RunResult r = run({"keys", "inspect", "--secret-metadata", "dir/k.qpub"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, heading("QuvAr Public Key File: dir/k.qpub") +
                       table({{"Type", "qpub"},
                              {"Subject", "alice@example.org"},
                              {"Suite", "PQ5 (0x0101)"},
                              {"Key ID", key.key_id},
                              {"Fingerprint", grouped(key.fingerprint)},
                              {"Key Usage", "encrypt, sign"},
                              {"Created", "2025-01-02T03:04:05Z"},
                              {"Expires", "2031-05-06T07:08:09Z"}}));
}

TEST_F(KeysCommand, InspectPrivateKeyJsonHasTwentyKeysWithNullsForAbsentFields) {
  KeySpec spec;
  spec.display_name = std::nullopt;
  spec.organization = std::nullopt;
  spec.expires_at = std::nullopt;
  spec.hardware_bound = true;
  const QKeyFile key = key_at("k.qkey", "pw", spec);
  const nlohmann::json expected = {
      {"type", "qkey"},
      {"version", "1.0"},
      {"suite_id", 257},
      {"suite_name", "PQ5"},
      {"subject", "alice@example.org"},
      {"display_name", nullptr},
      {"organization", nullptr},
      {"key_id", key.key_id},
      {"fingerprint", key.fingerprint},
      {"key_usage", {"encrypt", "sign"}},
      {"export_policy", "NonExportable"},
      {"hardware_bound", true},
      {"created_at", "2025-01-02T03:04:05Z"},
      {"expires_at", nullptr},
      {"kdf_algorithm", "argon2id"},
      {"kdf_memory_cost", 256},
      {"kdf_time_cost", 1},
      {"kdf_parallelism", 1},
      {"kem_public_key_b64_len", key.kem_public_key.size()},
      {"sig_public_key_b64_len", key.sig_public_key.size()},
  };
  // The subcommand's flag and the global one, before or after the name; secret metadata or not.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"keys", "inspect", "k.qkey", "--json"},
        {"--json", "keys", "inspect", "k.qkey"},
        {"keys", "inspect", "--secret-metadata", "k.qkey", "--json"}}) {
    const RunResult r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, expected.dump(2) + "\n") << args[0];
  }
  EXPECT_EQ(expected.size(), 20u);
}

TEST_F(KeysCommand, InspectJsonShowsEachExportPolicyByItsDisplayName) {
  const std::pair<format::ExportPolicy, std::string> cases[] = {
      {format::ExportPolicy::Exportable, "Exportable"},
      {format::ExportPolicy::NonExportable, "NonExportable"},
      {format::ExportPolicy::HardwareBound, "HardwareBound"},
  };
  QKeyFile key = key_at("k.qkey");
  for (const auto& [policy, shown] : cases) {
    key.export_policy = policy;
    save(tmp() / "k.qkey", key);
    const RunResult r = run({"keys", "inspect", "k.qkey", "--json"});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(nlohmann::json::parse(r.out)["export_policy"], shown);
  }
}

TEST_F(KeysCommand, InspectPublicKeyJsonIsTheRecordWithAbsentFieldsLeftOut) {
  KeySpec spec;
  spec.organization = std::nullopt;
  spec.expires_at = std::nullopt;
  QPubFile pub = format::public_key_of(make_key("pw", spec));
  save(tmp() / "p.qpub", pub);
  const RunResult r = run({"keys", "inspect", "p.qpub", "--json"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, format::pub_file_to_json(pub) + "\n");
  EXPECT_EQ(r.out.find("organization"), std::string::npos);
  EXPECT_EQ(r.out.find("expires_at"), std::string::npos);
  EXPECT_NE(r.out.find("\"display_name\": \"Alice\""), std::string::npos);
}

TEST_F(KeysCommand, KindIsJudgedByTheExactExtensionBeforeAnyRead) {
  key_at("real.qkey");
  fs::copy_file(tmp() / "real.qkey", tmp() / "team.QKEY");
  fs::copy_file(tmp() / "real.qkey", tmp() / "team.pem");
  const std::pair<std::string, std::string> cases[] = {
      {"team.QKEY", "QKEY"}, {"team.pem", "pem"},   {"noext", ""},     {".qkey", ""},
      {"dir.qkey/x", ""},    {"x.qkey.bak", "bak"}, {"trailing.", ""}, {"bad\xff.qke\xfe", ""},
  };
  for (const auto& [path, ext] : cases) {
    const RunResult inspect = run({"keys", "inspect", path});
    EXPECT_EQ(inspect.status, 1) << path;
    EXPECT_EQ(inspect.out, "");
    EXPECT_EQ(inspect.err,
              "error: unsupported file extension '" + ext + "' (expected .qkey or .qpub)\n")
        << path;
    const RunResult fp = run({"keys", "fingerprint", path});
    EXPECT_EQ(fp.status, 1) << path;
    EXPECT_EQ(fp.err, "error: unsupported file type: expected .qkey or .qpub\n") << path;
  }
}

TEST_F(KeysCommand, UnloadableFilesNameThePath) {
  const QKeyFile key = key_at("real.qkey");
  save(tmp() / "pub-as-key.qkey", format::public_key_of(key));  // "type" is qpub
  write_file(tmp() / "garbage.qpub", "{not json");
  fs::copy_file(tmp() / "real.qkey", tmp() / "key-as-pub.qpub");
  fs::create_directory(tmp() / "adir.qkey");
  const std::vector<std::string> paths = {"missing.qkey", "pub-as-key.qkey", "garbage.qpub",
                                          "key-as-pub.qpub", "adir.qkey"};
  for (const auto& path : paths) {
    for (const std::string sub : {"inspect", "fingerprint"}) {
      const RunResult r = run({"keys", sub, path});
      EXPECT_EQ(r.status, 1) << sub << " " << path;
      EXPECT_EQ(r.err, "error: failed to load " + path + "\n") << sub;
    }
  }
  for (const std::string path : {"missing.qkey", "pub-as-key.qkey", "adir.qkey", "noext"}) {
    const RunResult unlock = run({"keys", "unlock-test", "-k", path, "--passphrase-file", "x"});
    EXPECT_EQ(unlock.err, "error: failed to load " + path + "\n");
    const TerminalRun change = without_terminal({"keys", "change-passphrase", "-k", path});
    EXPECT_EQ(change.result.err, "error: failed to load " + path + "\n");
    const RunResult rotate = run({"keys", "rotate", "-k", path, "--passphrase-file", "x"});
    EXPECT_EQ(rotate.err, "error: failed to load " + path + "\n");
  }
}

// ---- fingerprint ----

TEST_F(KeysCommand, FingerprintForms) {
  const QKeyFile key = key_at("k.qkey");
  save(tmp() / "k.qpub", format::public_key_of(key));
  const std::string fp = key.fingerprint;
  const std::string json =
      nlohmann::json{{"fingerprint", fp}, {"short", fp.substr(0, 16)}}.dump(2) + "\n";
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"keys", "fingerprint", "k.qkey"}, grouped(fp) + "\n"},
      {{"keys", "fingerprint", "k.qpub"}, grouped(fp) + "\n"},
      {{"keys", "fingerprint", "--short", "k.qkey"}, fp.substr(0, 16) + "\n"},
      {{"keys", "fingerprint", "k.qpub", "--json"}, json},
      {{"keys", "fingerprint", "k.qkey", "--json", "--short"}, json},
      {{"--json", "keys", "fingerprint", "k.qkey"}, json},
  };
  for (const auto& c : cases) {
    const RunResult r = run(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out) << c.args.back();
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(KeysCommand, FingerprintOfOddStoredTextsIsRefusedWithoutBreaking) {
  QKeyFile key = key_at("k.qkey");
  // None of them is the key's own fingerprint, so each is one clean refusal; the last one's
  // 16th byte is inside "é".
  for (const std::string stored : {"abc", "", "0123456789abcde\xc3\xa9xyz"}) {
    key.fingerprint = stored;
    save(tmp() / "k.qkey", key);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"keys", "fingerprint", "k.qkey"},
          {"keys", "fingerprint", "k.qkey", "--short"},
          {"keys", "fingerprint", "k.qkey", "--json"}}) {
      const RunResult r = run(args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err,
                "error: fingerprint mismatch in k.qkey: its keys and identity do not give the "
                "stored fingerprint (altered or swapped key?)\n");
    }
  }
  // The stored digits' case does not matter: they are compared as bytes.
  const QKeyFile own = key_at("k.qkey");
  key = own;
  for (char& c : key.fingerprint) c = static_cast<char>(std::toupper(c));
  save(tmp() / "k.qkey", key);
  const RunResult upper = run({"keys", "fingerprint", "k.qkey", "--short"});
  EXPECT_EQ(upper.status, 0) << upper.err;
  EXPECT_EQ(upper.out, key.fingerprint.substr(0, 16) + "\n");
}

// ---- unlock-test ----

TEST_F(KeysCommand, UnlockTestWithTheRightPassphrase) {
  key_at("k.qkey", "right");
  const RunResult r =
      run({"keys", "unlock-test", "-k", "k.qkey", "--passphrase-file", pass_file("right")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, kOk + " KEM key                        unlocked\n" + kOk +
                       " Sig key                        unlocked\n" + kGreen +
                       "Passphrase is correct." + kEnd + "\n");
}

TEST_F(KeysCommand, UnlockTestFailureIsStatusFiveWithoutAnErrorLine) {
  key_at("k.qkey", "right");
  const std::string fail_tail =
      kRed + "Passphrase is INCORRECT or key file is corrupted." + kEnd + "\n";
  const RunResult wrong =
      run({"keys", "unlock-test", "-k", "k.qkey", "--passphrase-file", pass_file("wrong")});
  EXPECT_EQ(wrong.status, 5);
  EXPECT_EQ(wrong.out, "");
  EXPECT_EQ(wrong.err, kFail + " Key unlock                     bad passphrase\n" + fail_tail);

  // The KEM secret opens but the signature secret is damaged: still a failure.
  QKeyFile damaged = load(tmp() / "k.qkey");
  damaged.sig_secret_encrypted.ciphertext = damaged.kem_secret_encrypted.ciphertext;
  save(tmp() / "damaged.qkey", damaged);
  const RunResult half =
      run({"keys", "unlock-test", "-k", "damaged.qkey", "--passphrase-file", pass_file("right")});
  EXPECT_EQ(half.status, 5);
  EXPECT_EQ(half.out, "");
  EXPECT_EQ(half.err, kFail + " Key unlock                     bad passphrase\n" + fail_tail);
}

TEST_F(KeysCommand, UnlockTestPassphraseSources) {
  key_at("k.qkey", "  spaced pass\t");
  write_file(tmp() / "crlf.txt", "  spaced pass\t\r\n\n");
  const RunResult file =
      run({"keys", "unlock-test", "-k", "k.qkey", "--passphrase-file", "crlf.txt"});
  EXPECT_EQ(file.status, 0) << file.err;

  const RunResult missing =
      run({"keys", "unlock-test", "-k", "k.qkey", "--passphrase-file", "none.txt"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "error: failed to read passphrase file: none.txt\n");

  // Without a file it always asks on the terminal, even with standard input redirected.
  const TerminalRun asked =
      on_terminal({"keys", "unlock-test", "-k", "k.qkey"}, {{"Passphrase: ", "  spaced pass\t"}});
  EXPECT_EQ(asked.result.status, 0) << asked.result.err;
  EXPECT_NE(asked.result.out.find("Passphrase is correct."), std::string::npos);
  EXPECT_NE(asked.terminal.find("Passphrase: "), std::string::npos);

  const TerminalRun none = without_terminal({"keys", "unlock-test", "-k", "k.qkey"});
  EXPECT_EQ(none.result.status, 1);
  EXPECT_EQ(none.result.err, "error: failed to read passphrase from terminal\n");
}

// ---- change-passphrase ----

TEST_F(KeysCommand, ChangePassphraseRewrapsBothSecretsAndKeepsTheRest) {
  const QKeyFile before = key_at("keys/team.qkey", "old pass");
  const std::string old_bytes = read_file(tmp() / "keys/team.qkey");
  const TerminalRun t = on_terminal({"keys", "change-passphrase", "-k", "keys/team.qkey"},
                                    {{"Current passphrase: ", "old pass"},
                                     {"New passphrase: ", "new pass"},
                                     {"Confirm New passphrase: ", "new pass"}});
  ASSERT_EQ(t.result.status, 0) << t.result.err;
  EXPECT_EQ(t.result.err, "");
  EXPECT_EQ(t.result.out, kCyan + "Backup written to keys/team.qkey.bak" + kEnd + "\n" + kGreen +
                              "Passphrase changed successfully." + kEnd + "\n");
  // The passphrases are typed with echo off.
  EXPECT_EQ(t.terminal.find("old pass"), std::string::npos);
  EXPECT_EQ(t.terminal.find("new pass"), std::string::npos);

  const QKeyFile after = load(tmp() / "keys/team.qkey");
  EXPECT_EQ(mode_of(tmp() / "keys/team.qkey"), 0600u);
  EXPECT_TRUE(unlocks(after, "new pass"));
  EXPECT_FALSE(unlocks(after, "old pass"));
  expect_working_pair(after, "new pass");
  // Argon2id: same costs, fresh salt, version 19.
  EXPECT_EQ(after.kdf.algorithm, "argon2id");
  EXPECT_EQ(after.kdf.memory_cost, before.kdf.memory_cost);
  EXPECT_EQ(after.kdf.time_cost, before.kdf.time_cost);
  EXPECT_EQ(after.kdf.parallelism, before.kdf.parallelism);
  EXPECT_EQ(after.kdf.version, 19u);
  EXPECT_NE(after.kdf.salt, before.kdf.salt);
  EXPECT_EQ(base64_decode(after.kdf.salt)->size(), 16u);
  EXPECT_NE(after.kem_secret_encrypted.nonce, after.sig_secret_encrypted.nonce);
  EXPECT_NE(after.kem_secret_encrypted.ciphertext, before.kem_secret_encrypted.ciphertext);
  EXPECT_NE(after.sig_secret_encrypted.ciphertext, before.sig_secret_encrypted.ciphertext);
  // Everything else as loaded.
  QKeyFile rest = after;
  rest.kdf = before.kdf;
  rest.kem_secret_encrypted = before.kem_secret_encrypted;
  rest.sig_secret_encrypted = before.sig_secret_encrypted;
  EXPECT_EQ(rest, before);

  // The backup is the old file, byte for byte, private, and opens with the old passphrase.
  EXPECT_EQ(read_file(tmp() / "keys/team.qkey.bak"), old_bytes);
  EXPECT_EQ(mode_of(tmp() / "keys/team.qkey.bak"), 0600u);
  EXPECT_TRUE(unlocks(load(tmp() / "keys/team.qkey.bak"), "old pass"));
  EXPECT_FALSE(fs::exists(tmp() / "keys/team.qkey.tmp"));
}

TEST_F(KeysCommand, ChangePassphraseBackupNamesAndModes) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain.qkey.bak"},
      {"team.key", "team.qkey.bak"},
      {"dir/a.b.qkey", "dir/a.b.qkey.bak"},
  };
  for (const auto& [key, backup] : cases) {
    key_at(key, "p");
    // An existing backup is overwritten and made private.
    write_file(tmp() / backup, "stale");
    ::chmod((tmp() / backup).c_str(), 0644);
    const std::string old_bytes = read_file(tmp() / key);
    const TerminalRun t = on_terminal({"-q", "keys", "change-passphrase", "--key", key},
                                      {{"Current passphrase: ", "p"},
                                       {"New passphrase: ", ""},
                                       {"Confirm New passphrase: ", ""}});
    ASSERT_EQ(t.result.status, 0) << key << t.result.err;
    // Printed in quiet mode too.
    EXPECT_EQ(t.result.out, kCyan + "Backup written to " + backup + kEnd + "\n" + kGreen +
                                "Passphrase changed successfully." + kEnd + "\n");
    EXPECT_EQ(read_file(tmp() / backup), old_bytes) << backup;
    EXPECT_EQ(mode_of(tmp() / backup), 0600u) << backup;
    EXPECT_TRUE(unlocks(load(tmp() / key), ""));
  }
}

TEST_F(KeysCommand, ChangePassphraseWithoutBackup) {
  key_at("k.qkey", "p");
  const TerminalRun t = on_terminal({"keys", "change-passphrase", "-k", "k.qkey", "--no-backup"},
                                    {{"Current passphrase: ", "p"},
                                     {"New passphrase: ", "q"},
                                     {"Confirm New passphrase: ", "q"}});
  ASSERT_EQ(t.result.status, 0) << t.result.err;
  EXPECT_EQ(t.result.out, kGreen + "Passphrase changed successfully." + kEnd + "\n");
  EXPECT_FALSE(fs::exists(tmp() / "k.qkey.bak"));
  EXPECT_TRUE(unlocks(load(tmp() / "k.qkey"), "q"));
}

TEST_F(KeysCommand, ChangePassphraseRefusalsLeaveEverythingAsItWas) {
  key_at("k.qkey", "p");
  const std::string old_bytes = read_file(tmp() / "k.qkey");
  // A passphrase file is no source here; the current passphrase comes from the terminal only.
  write_file(tmp() / "p.txt", "p\n");

  const TerminalRun wrong = on_terminal({"keys", "change-passphrase", "-k", "k.qkey"},
                                        {{"Current passphrase: ", "nope"}});
  EXPECT_EQ(wrong.result.status, 1);
  EXPECT_EQ(wrong.result.out, "");
  EXPECT_EQ(wrong.result.err, "error: current passphrase is incorrect\n");
  EXPECT_EQ(wrong.terminal.find("New passphrase"), std::string::npos);

  const TerminalRun differ = on_terminal({"keys", "change-passphrase", "-k", "k.qkey"},
                                         {{"Current passphrase: ", "p"},
                                          {"New passphrase: ", "a"},
                                          {"Confirm New passphrase: ", "b"}});
  EXPECT_EQ(differ.result.status, 1);
  EXPECT_EQ(differ.result.out, "");
  EXPECT_EQ(differ.result.err, "error: passphrases do not match\n");

  const TerminalRun none = without_terminal({"keys", "change-passphrase", "-k", "k.qkey"});
  EXPECT_EQ(none.result.status, 1);
  EXPECT_EQ(none.result.err, "error: failed to read passphrase from terminal\n");

  // Only the signature secret is damaged: the current passphrase still counts as wrong.
  QKeyFile damaged = load(tmp() / "k.qkey");
  damaged.sig_secret_encrypted.nonce = "AAAAAAAAAAAAAAAA";
  save(tmp() / "d.qkey", damaged);
  const TerminalRun half =
      on_terminal({"keys", "change-passphrase", "-k", "d.qkey"}, {{"Current passphrase: ", "p"}});
  EXPECT_EQ(half.result.err, "error: current passphrase is incorrect\n");

  EXPECT_EQ(read_file(tmp() / "k.qkey"), old_bytes);
  EXPECT_FALSE(fs::exists(tmp() / "k.qkey.bak"));
  EXPECT_FALSE(fs::exists(tmp() / "d.qkey.bak"));
}

TEST_F(KeysCommand, ChangePassphraseStopsWhenTheBackupCannotBeWritten) {
  key_at("k.qkey", "p");
  const std::string old_bytes = read_file(tmp() / "k.qkey");
  fs::create_directory(tmp() / "k.qkey.bak");
  const TerminalRun t = on_terminal({"keys", "change-passphrase", "-k", "k.qkey"},
                                    {{"Current passphrase: ", "p"},
                                     {"New passphrase: ", "q"},
                                     {"Confirm New passphrase: ", "q"}});
  EXPECT_EQ(t.result.status, 1);
  EXPECT_EQ(t.result.out, "");
  EXPECT_EQ(t.result.err, "error: failed to backup key to k.qkey.bak\n");
  EXPECT_EQ(read_file(tmp() / "k.qkey"), old_bytes);
}

// On a full disk neither the backup nor the new key file replaces anything: the old key stays
// whole, and no partial file or temporary is left beside it.
TEST_F(KeysCommand, ChangePassphraseKeepsTheOldKeyWhenItCannotBeReplaced) {
  key_at("k.qkey", "p");
  const std::string old_bytes = read_file(tmp() / "k.qkey");
  struct Case {
    std::vector<std::string> extra;
    std::string error;
  };
  for (const Case& c : {Case{{}, "error: failed to backup key to k.qkey.bak\n"},
                        Case{{"--no-backup"}, "error: failed to write temp key file k.qkey.tmp\n"}}) {
    std::vector<std::string> args = {"keys", "change-passphrase", "-k", "k.qkey"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    std::optional<TerminalRun> t;
    {
      quvar::testing::ScopedFileSizeLimit full(1000,
                                               quvar::testing::ScopedFileSizeLimit::Then::Fail);
      t = on_terminal(args, {{"Current passphrase: ", "p"},
                             {"New passphrase: ", "q"},
                             {"Confirm New passphrase: ", "q"}});
    }
    EXPECT_EQ(t->result.status, 1);
    EXPECT_EQ(t->result.out, "");
    EXPECT_EQ(t->result.err, c.error);
    EXPECT_EQ(read_file(tmp() / "k.qkey"), old_bytes);
    EXPECT_EQ(mode_of(tmp() / "k.qkey"), 0600u);
    EXPECT_FALSE(fs::exists(tmp() / "k.qkey.bak"));
  }
}

// ---- rotate ----

TEST_F(KeysCommand, RotateMakesASuccessorOfTheSameIdentity) {
  KeySpec spec;
  spec.hardware_bound = true;
  spec.export_policy = format::ExportPolicy::Exportable;
  QKeyFile old = make_key("old", spec);
  old.kdf.memory_cost = 512;  // costs the successor must keep
  old.kdf.time_cost = 2;
  old.kdf.parallelism = 2;
  old.suite_name = "stored text";
  save(tmp() / "keys/team.qkey", old);
  const std::string old_bytes = read_file(tmp() / "keys/team.qkey");

  const RunResult r =
      run({"keys", "rotate", "-k", "keys/team.qkey", "--passphrase-file", pass_file("fresh")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const fs::path out = tmp() / "keys/team-rotated.qkey";
  const QKeyFile fresh = load(out);
  EXPECT_EQ(r.out, kGreen + "New key written to keys/team-rotated.qkey" + kEnd + "\n" + kCyan +
                       "New fingerprint: " + grouped(fresh.fingerprint) + kEnd + "\n");
  EXPECT_EQ(mode_of(out), 0600u);
  EXPECT_EQ(read_file(tmp() / "keys/team.qkey"), old_bytes);

  EXPECT_EQ(fresh.type, "qkey");
  EXPECT_EQ(fresh.version, "1.0");
  EXPECT_EQ(fresh.suite_id, 0x0101);
  EXPECT_EQ(fresh.suite_name, "PQ5");
  EXPECT_EQ(fresh.subject, old.subject);
  EXPECT_EQ(fresh.display_name, old.display_name);
  EXPECT_EQ(fresh.organization, old.organization);
  EXPECT_EQ(fresh.key_usage, old.key_usage);
  EXPECT_EQ(fresh.export_policy, format::ExportPolicy::Exportable);
  EXPECT_FALSE(fresh.hardware_bound);
  EXPECT_EQ(fresh.expires_at, old.expires_at);
  EXPECT_NE(fresh.key_id, old.key_id);
  EXPECT_EQ(fresh.key_id.size(), 36u);
  EXPECT_NE(fresh.kem_public_key, old.kem_public_key);
  EXPECT_NE(fresh.sig_public_key, old.sig_public_key);
  // The fingerprint is that of the identity over the new public keys.
  const crypto::KeyIdentity id{old.subject, old.display_name, old.organization};
  EXPECT_EQ(fresh.fingerprint, hex_encode(crypto::identity_fingerprint(
                                   id, SuiteId::PQ5, *base64_decode(fresh.kem_public_key),
                                   *base64_decode(fresh.sig_public_key))));
  EXPECT_NE(fresh.fingerprint, old.fingerprint);
  // created_at is now.
  const auto created = format::parse_utc_timestamp(fresh.created_at);
  ASSERT_TRUE(created.has_value());
  EXPECT_LE(*format::unix_now() - *created, 120u);
  // Same Argon2id costs under a fresh salt.
  EXPECT_EQ(fresh.kdf.algorithm, "argon2id");
  EXPECT_EQ(fresh.kdf.memory_cost, 512u);
  EXPECT_EQ(fresh.kdf.time_cost, 2u);
  EXPECT_EQ(fresh.kdf.parallelism, 2u);
  EXPECT_EQ(fresh.kdf.version, 19u);
  EXPECT_NE(fresh.kdf.salt, old.kdf.salt);
  EXPECT_EQ(base64_decode(fresh.kdf.salt)->size(), 16u);
  expect_working_pair(fresh, "fresh");
  EXPECT_FALSE(unlocks(fresh, "old"));
  EXPECT_FALSE(fs::exists(tmp() / "keys/team-rotated.qpub"));
}

TEST_F(KeysCommand, RotateKeepsEverySuite) {
  for (const SuiteId suite : crypto::kAllSuites) {
    KeySpec spec;
    spec.suite = suite;
    spec.display_name = std::nullopt;
    spec.organization = std::nullopt;
    spec.expires_at = std::nullopt;
    key_at("s.qkey", "x", spec);
    const RunResult r = run(
        {"-q", "--force", "keys", "rotate", "-k", "s.qkey", "--passphrase-file", pass_file("y")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    const QKeyFile fresh = load(tmp() / "s-rotated.qkey");
    EXPECT_EQ(fresh.suite_id, crypto::suite_number(suite));
    EXPECT_EQ(fresh.suite_name, crypto::suite_display_name(suite));
    EXPECT_FALSE(fresh.display_name || fresh.organization || fresh.expires_at);
    expect_working_pair(fresh, "y");
  }
}

TEST_F(KeysCommand, RotateNeverOpensTheOldSecrets) {
  QKeyFile old = make_key("whatever");
  old.kem_secret_encrypted.ciphertext = "!!";
  old.sig_secret_encrypted.nonce = "";
  old.kdf.salt = "not base64";
  save(tmp() / "broken.qkey", old);
  const RunResult r = run({"keys", "rotate", "-k", "broken.qkey", "--out", "next.qkey",
                           "--passphrase-file", pass_file("n")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), kGreen + "New key written to next.qkey" + kEnd);
  expect_working_pair(load(tmp() / "next.qkey"), "n");
}

TEST_F(KeysCommand, RotateRefusesAnUnknownSuite) {
  QKeyFile old = make_key("p");
  old.suite_id = 0x0300;
  save(tmp() / "odd.qkey", old);
  const RunResult r =
      run({"keys", "rotate", "-k", "odd.qkey", "--passphrase-file", pass_file("p")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: unsupported suite id: 0x0300\n");
  EXPECT_FALSE(fs::exists(tmp() / "odd-rotated.qkey"));
}

TEST_F(KeysCommand, RotatePassphraseSources) {
  key_at("k.qkey", "p");
  // Quiet, no file and standard input not a terminal: no source.
  const RunResult quiet = run({"--quiet", "keys", "rotate", "-k", "k.qkey"});
  EXPECT_EQ(quiet.status, 1);
  EXPECT_EQ(quiet.err,
            "error: no passphrase source: use --passphrase-file, --passphrase-env, or "
            "--ask-passphrase\n");
  const RunResult missing =
      run({"keys", "rotate", "-k", "k.qkey", "--passphrase-file", "gone.txt"});
  EXPECT_EQ(missing.err, "error: failed to read passphrase file: gone.txt\n");
  EXPECT_FALSE(fs::exists(tmp() / "k-rotated.qkey"));

  // Otherwise it asks once on the terminal, without confirmation.
  const TerminalRun asked =
      on_terminal({"keys", "rotate", "-k", "k.qkey"}, {{"New key passphrase: ", "typed"}});
  ASSERT_EQ(asked.result.status, 0) << asked.result.err;
  EXPECT_EQ(asked.terminal.find("Confirm"), std::string::npos);
  EXPECT_TRUE(unlocks(load(tmp() / "k-rotated.qkey"), "typed"));
}

TEST_F(KeysCommand, RotateDoesNotReplaceAnExistingFileWithoutForce) {
  key_at("k.qkey", "p");
  write_file(tmp() / "k-rotated.qkey", "keep me");
  const RunResult refused =
      run({"keys", "rotate", "-k", "k.qkey", "--passphrase-file", pass_file("n")});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "error: file already exists: k-rotated.qkey. Use --force to overwrite.\n");
  EXPECT_EQ(read_file(tmp() / "k-rotated.qkey"), "keep me");

  // Refused before the passphrase would be asked for.
  const TerminalRun no_prompt = on_terminal({"keys", "rotate", "-k", "k.qkey"}, {});
  EXPECT_EQ(no_prompt.result.status, 1);
  EXPECT_EQ(no_prompt.terminal.find("passphrase"), std::string::npos);

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-f", "keys", "rotate", "-k", "k.qkey"},
        {"keys", "rotate", "-k", "k.qkey", "--force"}}) {
    auto full = args;
    full.insert(full.end(), {"--passphrase-file", "pass.txt"});
    const RunResult forced = run(full);
    ASSERT_EQ(forced.status, 0) << forced.err;
    expect_working_pair(load(tmp() / "k-rotated.qkey"), "n");
  }
}

TEST_F(KeysCommand, RotateOutputNextToTheKey) {
  const struct {
    std::string key, out;
  } cases[] = {
      {"team.qkey", "team-rotated.qkey"},
      {"./dot.qkey", "./dot-rotated.qkey"},
      {"a/b/team.v2.qkey", "a/b/team.v2-rotated.qkey"},
      {"a/noext", "a/noext-rotated.qkey"},
  };
  for (const auto& c : cases) {
    key_at(c.key, "p");
    const RunResult r = run({"keys", "rotate", "-k", c.key, "--passphrase-file", pass_file("n")});
    ASSERT_EQ(r.status, 0) << c.key << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), kGreen + "New key written to " + c.out + kEnd);
    EXPECT_TRUE(fs::exists(tmp() / c.out)) << c.out;
  }
  // An absolute key path gives an absolute successor.
  key_at("abs/k.qkey", "p");
  const std::string abs_key = (tmp() / "abs/k.qkey").string();
  const RunResult abs = run({"keys", "rotate", "-k", abs_key, "--passphrase-file", pass_file("n")});
  EXPECT_EQ(abs.out.substr(0, abs.out.find('\n')),
            kGreen + "New key written to " + (tmp() / "abs/k-rotated.qkey").string() + kEnd);
}

// ---- import ----

TEST_F(KeysCommand, ImportPublicKeyIntoTheTrustStore) {
  const QKeyFile key = key_at("k.qkey");
  const QPubFile pub = format::public_key_of(key);
  save(tmp() / "in/team.qpub", pub);
  const RunResult r = run({"-q", "keys", "import", "in/team.qpub"});
  ASSERT_EQ(r.status, 0) << r.err;
  const fs::path dest = quvar_home() / "trust/team.qpub";
  // Printed in quiet mode too.
  EXPECT_EQ(r.out,
            kGreen + "Public key 'alice@example.org' imported to " + dest.string() + kEnd + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(dest), read_file(tmp() / "in/team.qpub"));
  EXPECT_EQ(mode_of(dest), 0644u);
  EXPECT_FALSE(fs::exists(quvar_home() / "keys"));
}

TEST_F(KeysCommand, ImportPrivateKeyIntoTheKeyDirectoryOfHome) {
  KeySpec spec;
  spec.subject = "ops team/backup 2";
  const QKeyFile key = key_at("team.qkey", "p", spec);
  // --home decides where the key directory is.
  const RunResult r = run({"keys", "import", "team.qkey", "--home", "h"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kGreen + "Key 'ops team/backup 2' imported to h/keys/team.qkey" + kEnd + "\n");
  EXPECT_EQ(load(tmp() / "h/keys/team.qkey"), key);
  EXPECT_EQ(mode_of(tmp() / "h/keys/team.qkey"), 0600u);
  EXPECT_FALSE(fs::exists(quvar_home()));
}

TEST_F(KeysCommand, ImportChecksOnlyWhatTheLoaderChecks) {
  QKeyFile key = make_key("p");
  key.fingerprint = "not a fingerprint";
  key.kem_secret_encrypted.ciphertext = "";
  save(tmp() / "odd.qkey", key);
  const RunResult r = run({"keys", "import", "odd.qkey"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(load(quvar_home() / "keys/odd.qkey"), key);
}

TEST_F(KeysCommand, ImportRefusals) {
  const QKeyFile key = key_at("k.qkey");
  save(tmp() / "pub.qkey", format::public_key_of(key));
  write_file(tmp() / "bad.qpub", "[]");
  write_file(tmp() / "team.json", read_file(tmp() / "k.qkey"));
  const struct {
    std::string path, err;
  } cases[] = {
      {"team.json", "error: unsupported file type: expected .qkey or .qpub\n"},
      {"missing.json", "error: unsupported file type: expected .qkey or .qpub\n"},
      {"k.QKEY", "error: unsupported file type: expected .qkey or .qpub\n"},
      {"missing.qkey", "error: failed to parse missing.qkey\n"},
      {"pub.qkey", "error: failed to parse pub.qkey\n"},
      {"bad.qpub", "error: failed to parse bad.qpub\n"},
  };
  for (const auto& c : cases) {
    const RunResult r = run({"keys", "import", c.path});
    EXPECT_EQ(r.status, 1) << c.path;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_FALSE(fs::exists(quvar_home()));
}

TEST_F(KeysCommand, ImportDoesNotReplaceAnExistingEntryWithoutForce) {
  const QKeyFile first = key_at("a/team.qkey");
  const QKeyFile second = key_at("b/team.qkey");
  ASSERT_EQ(run({"keys", "import", "a/team.qkey"}).status, 0);
  const fs::path dest = quvar_home() / "keys/team.qkey";
  const RunResult refused = run({"keys", "import", "b/team.qkey"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "error: file already exists: " + dest.string() + ". Use --force to overwrite.\n");
  EXPECT_EQ(load(dest), first);
  const RunResult forced = run({"keys", "import", "b/team.qkey", "-f"});
  ASSERT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(load(dest), second);
}

TEST_F(KeysCommand, ImportReportsTheSystemErrorWhenTheStoreCannotBeMade) {
  const QKeyFile key = key_at("k.qkey");
  save(tmp() / "k.qpub", format::public_key_of(key));
  write_file(tmp() / "homefile", "");
  const RunResult r = run({"keys", "import", "k.qpub", "--home", "homefile"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: Not a directory (os error 20)\n");
}

// ---- export ----

TEST_F(KeysCommand, ExportFindsTheKeyBySubjectIdOrFingerprintPrefix) {
  KeySpec other;
  other.subject = "bob@example.org";
  const QKeyFile bob = make_key("b", other);
  save(quvar_home() / "keys/bob.qkey", bob);
  const QKeyFile alice = make_key("a");
  save(quvar_home() / "keys/alice.qkey", alice);
  write_file(quvar_home() / "keys/broken.qkey", "{");
  write_file(quvar_home() / "keys/notes.txt", "alice@example.org");
  save(quvar_home() / "keys/alice.QKEY", make_key("a"));

  for (const std::string& query : {std::string("alice@example.org"), alice.key_id,
                                   alice.fingerprint.substr(0, 8), alice.fingerprint}) {
    fs::remove(tmp() / "alice.qkey");
    const RunResult r = run({"keys", "export", query});
    ASSERT_EQ(r.status, 0) << query << r.err;
    EXPECT_EQ(r.out, kGreen + "Key exported to alice.qkey" + kEnd + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(load(tmp() / "alice.qkey"), alice);
    EXPECT_EQ(read_file(tmp() / "alice.qkey"), format::key_file_to_json(alice));
    EXPECT_EQ(mode_of(tmp() / "alice.qkey"), 0600u);
  }
  // Exact bytes: no case folding, no partial subjects, prefixes only.
  std::string upper = alice.fingerprint;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_NE(upper, alice.fingerprint);
  for (const std::string& query : {std::string("ALICE@example.org"), std::string("alice"), upper,
                                   alice.fingerprint.substr(1, 8), alice.fingerprint + "0"}) {
    const RunResult r = run({"keys", "export", query});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "error: key not found: " + query + "\n");
  }
}

TEST_F(KeysCommand, ExportWithAnEmptyQueryTakesTheOnlyLoadableKey) {
  write_file(quvar_home() / "keys/a-broken.qkey", "not json");
  const QKeyFile key = make_key("p");
  save(quvar_home() / "keys/only.qkey", key);
  const RunResult r = run({"keys", "export", "", "--out", "x/out.qkey"});
  EXPECT_EQ(r.status, 1);  // the directory x does not exist
  EXPECT_EQ(r.err, "error: failed to write temp key file x/out.qkey.tmp\n");
  const RunResult ok = run({"keys", "export", "", "--out", "out.qkey"});
  ASSERT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out, kGreen + "Key exported to out.qkey" + kEnd + "\n");
  EXPECT_EQ(load(tmp() / "out.qkey"), key);
}

TEST_F(KeysCommand, ExportIgnoresTheExportPolicyAndReplacesTheTarget) {
  for (const auto policy :
       {format::ExportPolicy::NonExportable, format::ExportPolicy::HardwareBound}) {
    KeySpec spec;
    spec.export_policy = policy;
    const QKeyFile key = make_key("p", spec);
    save(quvar_home() / "keys/k.qkey", key);
    write_file(tmp() / "k.qkey", "old");
    ::chmod((tmp() / "k.qkey").c_str(), 0644);
    const RunResult r = run({"-q", "keys", "export", key.key_id});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(load(tmp() / "k.qkey"), key);
    EXPECT_EQ(mode_of(tmp() / "k.qkey"), 0600u);
  }
}

// Exported onto itself (from inside the key directory) the key file is refused as an output, and
// stays exactly as it was.
TEST_F(KeysCommand, ExportInsideTheKeyDirectoryLeavesTheFileItself) {
  const QKeyFile key = make_key("p");
  save(quvar_home() / "keys/self.qkey", key);
  const std::string before = read_file(quvar_home() / "keys/self.qkey");
  const RunResult r =
      run({"keys", "export", "alice@example.org"}, RunOptions{.cwd = quvar_home() / "keys"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: output file is the same as the input: self.qkey\n");
  EXPECT_EQ(read_file(quvar_home() / "keys/self.qkey"), before);
  EXPECT_EQ(std::distance(fs::directory_iterator(quvar_home() / "keys"), fs::directory_iterator()),
            1);
}

TEST_F(KeysCommand, ExportWithoutAKeyDirectory) {
  const RunResult r = run({"keys", "export", "anyone"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: key not found: anyone\n");
  write_file(quvar_home() / "keys", "a file");
  const RunResult file = run({"keys", "export", "anyone"});
  EXPECT_EQ(file.err, "error: Not a directory (os error 20)\n");
}

TEST_F(KeysCommand, ExportArmoredCopyIsPrivateAndKeptWithoutForce) {
  const QKeyFile key = make_key("p");
  save(quvar_home() / "keys/k.qkey", key);
  const RunResult r = run({"keys", "export", "alice@example.org", "--armor"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kGreen + "Key exported to k.qkey" + kEnd + "\n");
  EXPECT_EQ(
      read_file(tmp() / "k.qkey.asc"),
      format::armor_encode(as_bytes(read_file(tmp() / "k.qkey")), format::ArmorKind::PrivateKey));
  EXPECT_EQ(mode_of(tmp() / "k.qkey.asc"), 0600u);

  write_file(tmp() / "k.qkey.asc", "old copy");
  const RunResult kept = run({"keys", "export", "alice@example.org", "--armor"});
  ASSERT_EQ(kept.status, 0) << kept.err;
  EXPECT_EQ(kept.err, kYellow + "Armored file already exists: k.qkey.asc" + kEnd + "\n");
  EXPECT_EQ(read_file(tmp() / "k.qkey.asc"), "old copy");

  ::chmod((tmp() / "k.qkey.asc").c_str(), 0644);
  const RunResult forced = run({"--force", "keys", "export", "alice@example.org", "--armor"});
  ASSERT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(forced.err, "");
  EXPECT_EQ(read_file(tmp() / "k.qkey.asc").substr(0, 29), "-----BEGIN QUVAR PRIVATE KEY-");
  EXPECT_EQ(mode_of(tmp() / "k.qkey.asc"), 0600u);
}

}  // namespace
}  // namespace quvar::cli
