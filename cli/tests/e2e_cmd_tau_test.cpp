// tau generate and tau inspect through the built program.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "unlock/tau_unlock.hpp"
#include "quvar/cli/output.hpp"
#include "quvar/common/base64.hpp"
#include "quvar/common/hex.hpp"
#include "quvar/crypto/identity.hpp"
#include "quvar/crypto/wrap.hpp"
#include "quvar/format/key_files.hpp"
#include "quvar/format/tau_file.hpp"
#include "quvar/format/timestamp.hpp"
#include "support/child_process.hpp"
#include "support/quvar_fixture.hpp"

namespace quvar::testing {
namespace {

using Json = nlohmann::json;

constexpr char kPass[] = "tau pass";
// The stored identity fingerprint of a key record, upper case in part on purpose: the datum
// copies the key's text as it stands.
std::string stored_fingerprint(const format::QKeyFile& key) {
  // Builds the fingerprint from subject, display name, organization, suite and both decoded public
  // keys. The results of base64_decode are dereferenced without a check, which works here because
  // key_record always fills both keys through base64_encode before calling this.
  std::string fp = hex_encode(crypto::identity_fingerprint(
      {key.subject, key.display_name, key.organization},
      static_cast<crypto::SuiteId>(key.suite_id), *base64_decode(key.kem_public_key),
      *base64_decode(key.sig_public_key)));
  // Only the first 16 characters go through toupper. Characters from index 16 on keep whatever
  // case hex_encode gave them. The string must therefore hold at least 16 characters.
  for (std::size_t i = 0; i < 16; ++i) fp[i] = static_cast<char>(std::toupper(fp[i]));
  // Tests compare the datum's key_fingerprint to this text byte for byte, so any case change made
  // by generate would show up as a mismatch.
  return fp;
}

// A private key file that loads; tau generate never unwraps it, so its secrets are filler.
format::QKeyFile key_record(std::uint16_t suite_id, const std::string& suite_name) {
  // Every field that stored_fingerprint reads is set before the fingerprint is computed at the
  // end. Moving that last assignment earlier would hash a subject and public keys that are still
  // empty.
  format::QKeyFile key;
  key.suite_id = suite_id;
  key.suite_name = suite_name;
  key.subject = "alice@example.org";
  key.key_id = "6f1c1a56-2a55-4c5e-9a43-4d1b7e0c9f11";
  // The datum test expects these exact costs (memory 264, time 1, threads 1) to reappear in the
  // generated .qtau. The salt of sixteen bytes of value 1 is the one the datum must not reuse.
  key.kdf.memory_cost = 264;
  key.kdf.time_cost = 1;
  key.kdf.parallelism = 1;
  key.kdf.salt = base64_encode(Bytes(16, 1));
  // A loop over pointers lets one body fill both encrypted secrets with the same filler nonce and
  // ciphertext.
  for (crypto::EncryptedBlob* blob : {&key.kem_secret_encrypted, &key.sig_secret_encrypted}) {
    blob->nonce = base64_encode(Bytes(12, 2));
    blob->ciphertext = base64_encode(Bytes(48, 3));
  }
  // The two public keys use different filler bytes (4 and 5), so the fingerprint depends on both
  // of them.
  key.kem_public_key = base64_encode(Bytes(32, 4));
  key.sig_public_key = base64_encode(Bytes(32, 5));
  key.key_usage.bits = 15;
  key.created_at = "2024-01-01T00:00:00Z";
  key.fingerprint = stored_fingerprint(key);
  return key;
}

// The fixture writes four key files into tmp() as it is constructed. PQ5 and MTE-PQ5 are the
// suites generate accepts; PQ3 and PQ5-SLH are the ones the refusal cases expect it to reject by
// suite id.
class TauCommandTest : public QuvarTest {
 protected:
  TauCommandTest() {
    // Each key gets its suite id and name together; the refusal messages print the id in hex, for
    // example 0x0100 for pq3.qkey.
    write_key("pq5.qkey", 0x0101, "PQ5");
    write_key("mte.qkey", 0x0200, "MTE-PQ5");
    write_key("pq3.qkey", 0x0100, "PQ3");
    write_key("slh.qkey", 0x0102, "PQ5-SLH");
  }
  void write_key(const std::string& name, std::uint16_t suite, const std::string& suite_name) {
    write_file(tmp() / name, format::key_file_to_json(key_record(suite, suite_name)));
  }

  // tau generate with the passphrase in TAU_PASS.
  RunResult generate(std::vector<std::string> extra, RunOptions opts = {}) const {
    // The caller's arguments go after the passphrase flag. opts is a copy, so adding TAU_PASS
    // never changes the caller's options.
    std::vector<std::string> args = {"tau", "generate", "--passphrase-env", "TAU_PASS"};
    args.insert(args.end(), extra.begin(), extra.end());
    // TAU_PASS is always set through this helper. That is why TheVariableWinsOverThePassphraseFile
    // can add a passphrase file and still succeed.
    opts.env.emplace_back("TAU_PASS", kPass);
    return run(args, opts);
  }

  // Unlocks a written datum with the library, as encrypt and decrypt do.
  static std::string unlock(const std::filesystem::path& path, const std::string& pass = kPass) {
    // ScopedEnv sets the variable in this test process for the duration of the call.
    // unlock_tau_datum is given the variable's name and reads the passphrase from it.
    ScopedEnv env("QUVAR_E2E_TAU_PASS", pass);
    auto r = cli::unlock_tau_datum(path, std::string("QUVAR_E2E_TAU_PASS"), false);
    // Success collapses to "unlocked" and failure to the error's message, so tests can check
    // either outcome with a single EXPECT_EQ.
    return r ? "unlocked" : r.error().message;
  }
  static format::TauSecret secret_of(const format::QTauFile& tau,
                                     const std::string& pass = kPass) {
    // Unwraps with the datum's own kdf block rather than the key's, so a datum with a fresh salt
    // still opens here.
    auto text = crypto::unwrap_secret(as_bytes(pass), tau.tau_encrypted, tau.kdf);
    EXPECT_TRUE(text.ok());
    // On a failed unwrap or parse, the failure is recorded without stopping the test and an empty
    // TauSecret is returned. Later comparisons then fail instead of dereferencing a missing value.
    if (!text) return {};
    auto s = format::tau_secret_from_json(
        std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
    EXPECT_TRUE(s.ok());
    return s ? *s : format::TauSecret{};
  }
  format::QTauFile load(const std::string& name) const {
    // A load failure is reported with the file name, and the default QTauFile that comes back lets
    // the remaining checks run and fail on their own.
    auto t = format::load_tau_file(tmp() / name);
    EXPECT_TRUE(t.ok()) << name;
    return t ? *t : format::QTauFile{};
  }
};

// Expected stdout of a successful, non-quiet generate: a colored line naming the output path, the
// table, and a cyan warning. The Suite row is fixed to MTE-PQ5 (0x0200), so one helper fits runs
// made with either key.
std::string generate_report(const std::string& out, const format::QTauFile& tau,
                            const std::string& policy) {
  return "\x1b[32m\xcf\x84 datum written to " + out + "\x1b[39m\n" +
         cli::render_table({{"Type", "qtau"},
                            {"Suite", "MTE-PQ5 (0x0200)"},
                            {"Bound key FP", cli::format_fingerprint(tau.key_fingerprint, false)},
                            {"Sections", std::to_string(tau.section_count)},
                            {"Policy", policy},
                            {"Created", tau.created_at},
                            {"Encrypted", "yes"}},
                           false) +
         "\n\x1b[36mKeep this file private. Do not share or upload .qtau files.\x1b[39m\n";
}

TEST_F(TauCommandTest, GeneratesAnMtePq5DatumBoundToThePq5OrMteKey) {
  // Each key writes its own output file, so both datums still exist for the seed comparison after
  // the loop.
  for (const std::string key : {"pq5.qkey", "mte.qkey"}) {
    SCOPED_TRACE(key);
    const std::string out = key + ".qtau";
    // before and after bracket the run in seconds. With before 1000 and after 1002, a created_at
    // that parses to 1000, 1001 or 1002 passes.
    const std::uint64_t before = *format::unix_now();
    const RunResult r = generate({"--key", key, "--out", out});
    const std::uint64_t after = *format::unix_now();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const format::QTauFile tau = load(out);
    EXPECT_EQ(tau.type, "qtau");
    EXPECT_EQ(tau.version, "1.0");
    EXPECT_EQ(tau.suite_id, 0x0200);
    EXPECT_EQ(tau.suite_name, "MTE-PQ5");
    EXPECT_EQ(tau.key_fingerprint,
              format::key_file_from_json(read_file(tmp() / key))->fingerprint);
    // With no --sections and no --policy given, the datum stores 8 sections, the label "default"
    // and no expiry.
    EXPECT_EQ(tau.section_count, 8);
    EXPECT_EQ(tau.policy_label, "default");
    EXPECT_FALSE(tau.expires_at.has_value());
    const auto created = format::parse_utc_timestamp(tau.created_at);
    ASSERT_TRUE(created.has_value()) << tau.created_at;
    EXPECT_GE(*created, before);
    EXPECT_LE(*created, after);
    // The key's own Argon2id costs, a salt of its own, version 19.
    EXPECT_EQ(tau.kdf.algorithm, "argon2id");
    EXPECT_EQ(tau.kdf.memory_cost, 264u);
    EXPECT_EQ(tau.kdf.time_cost, 1u);
    EXPECT_EQ(tau.kdf.parallelism, 1u);
    EXPECT_EQ(tau.kdf.version, 19u);
    // Both keys share key_record's filler salt, so this single comparison covers both loop passes.
    EXPECT_NE(tau.kdf.salt, key_record(0x0101, "PQ5").kdf.salt);
    EXPECT_EQ(base64_decode(tau.kdf.salt)->size(), 16u);
    // The policy id lives inside the encrypted secret, not the visible fields. The default policy
    // maps to 0, while archive and high-assurance map to 1 and 2 in the next test.
    EXPECT_EQ(secret_of(tau).policy_id, 0);
    EXPECT_EQ(base64_decode(secret_of(tau).decoding_seed)->size(), 32u);
    EXPECT_EQ(r.out, generate_report(out, tau, "default"));
    EXPECT_EQ(mode_of(tmp() / out), 0600u);
    // The file has already been written, so a leftover temporary here would mean the rename step
    // left its source behind.
    EXPECT_FALSE(std::filesystem::exists(tmp() / (key + ".qtau.tmp")));
    EXPECT_EQ(unlock(tmp() / out), "unlocked");
    // A wrong passphrase is reported as a reconstruction failure in the expected message, not as a
    // separate decryption error.
    EXPECT_EQ(unlock(tmp() / out, "wrong"), "mte reconstruction failed");
  }
  // Two datums for one key share neither seed nor salt.
  EXPECT_NE(secret_of(load("pq5.qkey.qtau")).decoding_seed,
            secret_of(load("mte.qkey.qtau")).decoding_seed);
}

TEST_F(TauCommandTest, SectionsAndPolicyAreStoredAndReported) {
  struct Case {
    std::string policy;
    std::string sections;
    std::uint8_t policy_id;
  };
  // Section counts 0 and 255 both succeed. The count is compared through to_string, so the stored
  // value must print back exactly as it was given.
  for (const Case& c : std::vector<Case>{{"archive", "3", 1},
                                         {"high-assurance", "0", 2},
                                         {"default", "255", 0}}) {
    SCOPED_TRACE(c.policy);
    const std::string out = c.policy + ".qtau";
    const RunResult r =
        generate({"-k", "pq5.qkey", "-o", out, "--sections", c.sections, "--policy", c.policy});
    ASSERT_EQ(r.status, 0) << r.err;
    const format::QTauFile tau = load(out);
    EXPECT_EQ(std::to_string(tau.section_count), c.sections);
    EXPECT_EQ(tau.policy_label, c.policy);
    EXPECT_EQ(secret_of(tau).policy_id, c.policy_id);
    EXPECT_EQ(r.out, generate_report(out, tau, c.policy));
  }
}

// Every case must exit 1 and print nothing on stdout. Stderr must be exactly "error: " plus the
// message, and neither t.qtau nor its temporary may appear.
TEST_F(TauCommandTest, RefusalsNameTheirCauseAndWriteNothing) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string error;
  };
  // Read in order, the cases show the sequence of checks: key load and suite first, then the
  // passphrase source, then the policy name, then the write.
  const std::vector<Case> cases = {
      {"missing key", {"-k", "none.qkey"}, "failed to load key: none.qkey"},
      {"public key record", {"-k", "pub.qpub"}, "failed to load key: pub.qpub"},
      // Refused before any passphrase is asked: quiet without a source would say so first.
      {"PQ3 key", {"-q", "-k", "pq3.qkey"},
       "\xcf\x84 generation requires a PQ5 or MTE-PQ5 key, but key suite is 0x0100"},
      {"PQ5-SLH key", {"-k", "slh.qkey"},
       "\xcf\x84 generation requires a PQ5 or MTE-PQ5 key, but key suite is 0x0102"},
      {"unset variable", {"-k", "pq5.qkey", "--passphrase-env", "NOT_SET"},
       "env var 'NOT_SET' not set or not valid UTF-8"},
      {"invalid UTF-8 variable", {"-k", "pq5.qkey", "--passphrase-env", "BAD_UTF8"},
       "env var 'BAD_UTF8' not set or not valid UTF-8"},
      {"missing passphrase file", {"-k", "pq5.qkey", "--passphrase-file", "nope.txt"},
       "failed to read passphrase file: nope.txt"},
      {"quiet without a source", {"--quiet", "-k", "pq5.qkey"}, "no passphrase source provided"},
      // The policy is checked after the passphrase is obtained.
      {"policy before passphrase", {"-q", "-k", "pq5.qkey", "--policy", "Archive"},
       "no passphrase source provided"},
      {"policy case", {"-k", "pq5.qkey", "--passphrase-env", "P", "--policy", "Archive"},
       "unknown policy 'Archive'; use: default, archive, high-assurance"},
      {"empty policy", {"-k", "pq5.qkey", "--passphrase-env", "P", "--policy", ""},
       "unknown policy ''; use: default, archive, high-assurance"},
      {"output directory missing", {"-k", "pq5.qkey", "--passphrase-env", "P", "-o", "no/t.qtau"},
       "failed to write temp file no/t.qtau.tmp"},
  };
  // A file holding only a type field fails to load as a private key with the same message as a
  // file that does not exist.
  write_file(tmp() / "pub.qpub", "{\"type\":\"qpub\"}");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"tau", "generate"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Cases with their own -o keep it; the rest write to t.qtau, the name the absence checks look
    // for.
    if (std::find(args.begin(), args.end(), "-o") == args.end()) {
      args.insert(args.end(), {"--out", "t.qtau"});
    }
    // P holds a usable passphrase and BAD_UTF8 holds bytes that are not UTF-8. TAU_PASS is absent
    // because run is called directly rather than through generate.
    const RunResult r = run(args, {.env = {{"P", "x"}, {"BAD_UTF8", "\xff\xfe"}}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: " + c.error + "\n");
    EXPECT_FALSE(std::filesystem::exists(tmp() / "t.qtau"));
    EXPECT_FALSE(std::filesystem::exists(tmp() / "t.qtau.tmp"));
  }
}

TEST_F(TauCommandTest, TheVariableWinsOverThePassphraseFile) {
  // The file does not exist: reading it would fail.
  const RunResult r = generate({"-k", "pq5.qkey", "-o", "t.qtau", "--passphrase-file", "none"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(unlock(tmp() / "t.qtau"), "unlocked");
}

TEST_F(TauCommandTest, APassphraseFileLosesOnlyItsTrailingLineBreaks) {
  // After the carriage return and both newlines are removed, the leading and trailing spaces
  // remain part of the passphrase. The file is used even though --ask-passphrase is also given.
  write_file(tmp() / "pass.txt", " spaced pass \r\n\n");
  const RunResult r = run({"tau", "generate", "-k", "pq5.qkey", "-o", "t.qtau",
                           "--passphrase-file", "pass.txt", "--ask-passphrase"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(unlock(tmp() / "t.qtau", " spaced pass "), "unlocked");
}

TEST_F(TauCommandTest, QuietWritesTheDatumAndPrintsNothing) {
  const RunResult r = generate({"-q", "-k", "pq5.qkey", "-o", "t.qtau"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(unlock(tmp() / "t.qtau"), "unlocked");
}

TEST_F(TauCommandTest, AnExistingOutputIsReplacedOnlyWhenAllowed) {
  const std::string old = "{\"old\": true}\n";
  // The old file is made 0644 so the later mode checks show that a replacement resets it to 0600.
  write_file(tmp() / "t.qtau", old);
  ::chmod((tmp() / "t.qtau").c_str(), 0644);

  RunResult r = generate({"-k", "pq5.qkey", "-o", "t.qtau"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: file already exists: t.qtau. Use --overwrite to replace.\n");
  EXPECT_EQ(read_file(tmp() / "t.qtau"), old);
  EXPECT_FALSE(std::filesystem::exists(tmp() / "t.qtau.tmp"));

  // The existence test comes after the passphrase is obtained.
  r = run({"-q", "tau", "generate", "-k", "pq5.qkey", "-o", "t.qtau"});
  EXPECT_EQ(r.err, "error: no passphrase source provided\n");

  // A dangling link counts as absent: it is replaced, its target is not created.
  std::filesystem::create_symlink("nowhere.qtau", tmp() / "link.qtau");
  r = generate({"-k", "pq5.qkey", "-o", "link.qtau"});
  ASSERT_EQ(r.status, 0) << r.err;
  // After the run, link.qtau is a regular file holding the datum.
  EXPECT_FALSE(std::filesystem::is_symlink(tmp() / "link.qtau"));
  EXPECT_FALSE(std::filesystem::exists(tmp() / "nowhere.qtau"));

  for (const std::vector<std::string>& allow :
       {std::vector<std::string>{"--overwrite"}, {"--force"}, {"-f"}}) {
    SCOPED_TRACE(allow[0]);
    write_file(tmp() / "t.qtau", old);
    ::chmod((tmp() / "t.qtau").c_str(), 0644);
    std::vector<std::string> args = {"-k", "pq5.qkey", "-o", "t.qtau"};
    args.insert(args.end(), allow.begin(), allow.end());
    // -f is placed before the subcommand as a global flag, which generate() cannot do because it
    // puts every argument after "tau generate". The other two spellings go after the subcommand.
    r = allow[0] == "-f" ? run({"-f", "tau", "generate", "--passphrase-env", "TAU_PASS", "-k",
                                "pq5.qkey", "-o", "t.qtau"},
                               {.env = {{"TAU_PASS", kPass}}})
                         : generate(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(mode_of(tmp() / "t.qtau"), 0600u);
    EXPECT_EQ(unlock(tmp() / "t.qtau"), "unlocked");
  }
}

TEST_F(TauCommandTest, WritesThroughATemporaryNameWithTheTauExtension) {
  // The previous mask is restored right after the run, so later steps in this process keep the
  // usual mask.
  const mode_t old_umask = ::umask(0);  // the mode must not depend on the umask
  const RunResult r = generate({"-k", "pq5.qkey", "-o", "tau.bin"});
  ::umask(old_umask);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(mode_of(tmp() / "tau.bin"), 0600u);
  EXPECT_EQ(unlock(tmp() / "tau.bin"), "unlocked");

  // A link at the temporary name is someone else's: neither followed nor removed.
  write_file(tmp() / "victim", "keep");
  // For an output named "team", the temporary name is team.qtau.tmp. Here it is taken by a link to
  // "victim".
  std::filesystem::create_symlink("victim", tmp() / "team.qtau.tmp");
  ASSERT_EQ(generate({"-k", "pq5.qkey", "-o", "team"}).status, 0);
  EXPECT_EQ(read_file(tmp() / "victim"), "keep");
  EXPECT_EQ(unlock(tmp() / "team"), "unlocked");
  // The run still succeeds, victim keeps its content and the link remains, so the temporary file
  // was written under some other path.
  EXPECT_TRUE(std::filesystem::is_symlink(tmp() / "team.qtau.tmp"));
}

TEST_F(TauCommandTest, AFailedRenameLeavesNoTemporaryFile) {
  // A non-empty directory at the output path makes the final rename fail even with --overwrite.
  std::filesystem::create_directories(tmp() / "occupied.qtau" / "inside");
  const RunResult r = generate({"-k", "pq5.qkey", "-o", "occupied.qtau", "--overwrite"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: failed to finalize occupied.qtau\n");
  EXPECT_TRUE(std::filesystem::is_directory(tmp() / "occupied.qtau" / "inside"));
  // Scans all of tmp(), not just the expected temporary name, for anything containing ".tmp".
  for (const auto& e : std::filesystem::directory_iterator(tmp()))
    EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << e.path();
}

TEST_F(TauCommandTest, BindsAFurtherDatumToAGeneratedBundle) {
  // keygen with suite mte-pq5 writes bob.qkey and also bob.qtau, the bundle's own datum, both
  // under "bundle pass" with KDF memory 72 and time 2.
  const RunResult made =
      run({"keygen", "-s", "bob@example.org", "--suite", "mte-pq5", "--out", "bob",
           "--kdf-memory", "72", "--kdf-time", "2", "--kdf-threads", "1", "--passphrase-env",
           "KEY_PASS", "-q"},
          {.env = {{"KEY_PASS", "bundle pass"}}});
  ASSERT_EQ(made.status, 0) << made.err;
  auto key = format::load_key_file(tmp() / "bob.qkey");
  ASSERT_TRUE(key.ok());

  // The bundle's own datum and a further one: same binding, own seeds, own passphrases.
  ASSERT_EQ(generate({"-k", "bob.qkey", "-o", "bob-archive.qtau", "--policy", "archive"}).status,
            0);
  const format::QTauFile own = load("bob.qtau");
  const format::QTauFile further = load("bob-archive.qtau");
  EXPECT_EQ(further.key_fingerprint, key->fingerprint);
  EXPECT_EQ(further.key_fingerprint, own.key_fingerprint);
  // The further datum copies the costs of the key it is bound to (72 and 2), not the fixture's 264
  // and 1.
  EXPECT_EQ(further.kdf.memory_cost, 72u);
  EXPECT_EQ(further.kdf.time_cost, 2u);
  EXPECT_NE(further.kdf.salt, key->kdf.salt);
  // Each datum opens only with its own passphrase: the bundle's with "bundle pass", the further
  // one with kPass.
  EXPECT_NE(secret_of(further).decoding_seed, secret_of(own, "bundle pass").decoding_seed);
  EXPECT_EQ(unlock(tmp() / "bob.qtau", "bundle pass"), "unlocked");
  EXPECT_EQ(unlock(tmp() / "bob-archive.qtau"), "unlocked");

  // The key file itself is left as it was.
  auto again = format::load_key_file(tmp() / "bob.qkey");
  ASSERT_TRUE(again.ok());
  // Comparing the whole record catches any field generate might rewrite in the key file.
  EXPECT_TRUE(*again == *key);
}

// A child in a session of its own with a pseudo-terminal as its controlling terminal;
// `line` is typed once `prompt` shows and the program has switched echo off. Returns the
// terminal's output too.
using TtyRun = ChildRun;
TtyRun run_with_terminal(const std::vector<std::string>& args, const std::vector<std::string>& env,
                         const std::filesystem::path& cwd, const std::string& prompt,
                         const std::string& line) {
  // The answers map types the line plus a newline when the prompt appears. Stdin is null, so only
  // the terminal can supply the passphrase.
  ChildOptions o{.cwd = cwd,
                 .session = Session::Terminal,
                 .stdin_from = Stdin::Null,
                 .answers = {{prompt, line + "\n"}},
                 .timeout = std::chrono::seconds(60)};
  for (const std::string& e : env) {
    // Splits at the first '=', so a value may itself contain '='.
    const auto eq = e.find('=');
    o.env.emplace_back(e.substr(0, eq), e.substr(eq + 1));
  }
  return run_program(quvar_binary(), args, std::move(o));
}

TEST_F(TauCommandTest, WithoutASourceItPromptsOnceOnTheTerminal) {
  // HOME is the only variable passed to the child.
  const std::vector<std::string> env = {"HOME=" + user_home().string()};
  // Not quiet, and quiet with --ask-passphrase: one hidden prompt, no confirmation.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"tau", "generate", "-k", "pq5.qkey", "-o", "t.qtau"},
        {"-q", "tau", "generate", "--ask-passphrase", "-k", "pq5.qkey", "-o", "t.qtau"}}) {
    SCOPED_TRACE(args[0]);
    std::filesystem::remove(tmp() / "t.qtau");
    const TtyRun r = run_with_terminal(args, env, tmp(), "Key passphrase: ", "typed pass");
    ASSERT_EQ(r.result.status, 0) << r.result.err;
    // find and rfind agree only when the prompt text appears once. The successful status shows it
    // did appear.
    EXPECT_EQ(r.terminal.find("Key passphrase: "), r.terminal.rfind("Key passphrase: "));
    EXPECT_EQ(r.terminal.find("Confirm"), std::string::npos);
    // The typed text must not be in the terminal output, which holds only if echo was off while it
    // was typed.
    EXPECT_EQ(r.terminal.find("typed pass"), std::string::npos) << "echoed";
    EXPECT_EQ(unlock(tmp() / "t.qtau", "typed pass"), "unlocked");
  }
}

TEST_F(TauCommandTest, WithoutATerminalThePromptFails) {
  // The program runs in a new session, without a controlling terminal.
  const ChildRun child = run_program(
      quvar_binary(), {"tau", "generate", "-k", "pq5.qkey", "-o", "t.qtau"},
      {.env = {{"HOME", user_home().string()}}, .cwd = tmp(), .session = Session::NoTerminal});
  EXPECT_EQ(child.result.status, 1);
  EXPECT_EQ(child.result.err, "error: failed to read passphrase from terminal\n");
  EXPECT_FALSE(std::filesystem::exists(tmp() / "t.qtau"));
}

// ---- inspect ----

class TauInspectTest : public TauCommandTest {
 protected:
  TauInspectTest() {
    // plain.qtau keeps the default version, which the report prints as 1.0. The same struct is
    // then changed for expiring.qtau after being copied into plain_, so plain_ keeps the first
    // values.
    format::QTauFile tau;
    tau.suite_id = 0x0200;
    tau.suite_name = "MTE-PQ5";
    // 64 hex characters, which the text report shows as eight space-separated groups of eight.
    tau.key_fingerprint = "00ff00ff11ee11ee22dd22dd33cc33cc44bb44bb55aa55aa6699669977887788";
    tau.section_count = 12;
    tau.policy_label = "archive";
    tau.created_at = "2024-02-29T23:59:59Z";
    tau.kdf.salt = base64_encode(Bytes(16, 9));
    tau.tau_encrypted.nonce = base64_encode(Bytes(12, 1));
    tau.tau_encrypted.ciphertext = base64_encode(Bytes(40, 2));  // never unwrapped here
    plain_ = tau;
    write_file(tmp() / "plain.qtau", format::tau_file_to_json(tau));
    tau.version = "1.7";
    tau.suite_id = 0x0101;  // shown as stored, not judged
    tau.suite_name = "PQ5";
    tau.expires_at = "2000-01-01T00:00:00Z";  // shown, never tested
    write_file(tmp() / "expiring.qtau", format::tau_file_to_json(tau));
  }
  format::QTauFile plain_;
};

std::string inspect_text(const std::string& path, const std::string& version,
                         const std::string& suite, std::optional<std::string> expires) {
  std::vector<cli::TableRow> rows = {
      {"Type", "qtau"},
      {"Version", version},
      {"Suite", suite},
      {"Bound key FP",
       "00ff00ff 11ee11ee 22dd22dd 33cc33cc 44bb44bb 55aa55aa 66996699 77887788"},
      {"Policy label", "archive"},
      {"Sections", "12"},
      {"Created", "2024-02-29T23:59:59Z"},
      {"Encrypted", "yes \xe2\x80\x94 Argon2id + AES-256-GCM"},
  };
  // The Expires row is appended last, and only when a value is given.
  if (expires) rows.emplace_back("Expires", *expires);
  // The header repeats the path exactly as typed, including a leading "./".
  return "\x1b[33m\x1b[1mQuvAr \xcf\x84 Datum File: " + path + "\x1b[0m\x1b[39m\n" +
         cli::render_table(rows, false) + "\n" +
         "\x1b[36mSecret decoding material is not shown. Do not share or upload .qtau "
         "files.\x1b[39m\n";
}

TEST_F(TauInspectTest, ReportsTheStoredFieldsAndExpiryOnlyWhenPresent) {
  RunResult r = run({"tau", "inspect", "plain.qtau"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, inspect_text("plain.qtau", "1.0", "MTE-PQ5 (0x0200)", std::nullopt));

  r = run({"tau", "inspect", "./expiring.qtau"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            inspect_text("./expiring.qtau", "1.7", "PQ5 (0x0101)", "2000-01-01T00:00:00Z"));

  // Quiet does not silence a report that was asked for.
  EXPECT_EQ(run({"-q", "tau", "inspect", "plain.qtau"}).out,
            inspect_text("plain.qtau", "1.0", "MTE-PQ5 (0x0200)", std::nullopt));
}

TEST_F(TauInspectTest, JsonFromTheSubcommandOrTheGlobalFlag) {
  // Keys come in alphabetical order with a two-space indent and a final newline. An absent expiry
  // prints as null, and suite_id prints in decimal: 512 for 0x0200.
  const std::string plain =
      "{\n"
      "  \"created_at\": \"2024-02-29T23:59:59Z\",\n"
      "  \"encrypted\": true,\n"
      "  \"expires_at\": null,\n"
      "  \"key_fingerprint\": \"00ff00ff11ee11ee22dd22dd33cc33cc44bb44bb55aa55aa6699669977887788\",\n"
      "  \"policy_label\": \"archive\",\n"
      "  \"section_count\": 12,\n"
      "  \"suite_id\": 512,\n"
      "  \"suite_name\": \"MTE-PQ5\",\n"
      "  \"type\": \"qtau\",\n"
      "  \"version\": \"1.0\"\n"
      "}\n";
  // --json is accepted before the subcommand, after the path, or between "inspect" and the path.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"tau", "inspect", "plain.qtau", "--json"},
        {"--json", "tau", "inspect", "plain.qtau"},
        {"tau", "inspect", "--json", "plain.qtau"}}) {
    const RunResult r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, plain);
  }
  const RunResult r = run({"tau", "inspect", "expiring.qtau", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Json j = Json::parse(r.out);
  EXPECT_EQ(j["expires_at"], "2000-01-01T00:00:00Z");
  // 257 is 0x0101, shown as stored even though generate would refuse that suite for a datum.
  EXPECT_EQ(j["suite_id"], 257);
  EXPECT_EQ(j["version"], "1.7");
}

TEST_F(TauInspectTest, ShowsTheSameReportWhateverThePassphrase) {
  // A real datum under one passphrase and another: only the non-secret fields differ.
  ASSERT_EQ(generate({"-k", "pq5.qkey", "-o", "a.qtau"}).status, 0);
  ASSERT_EQ(run({"tau", "generate", "--passphrase-env", "OTHER", "-k", "pq5.qkey", "-o",
                 "b.qtau"},
                {.env = {{"OTHER", "something else"}}})
                .status,
            0);
  Json a = Json::parse(run({"tau", "inspect", "--json", "a.qtau"}).out);
  Json b = Json::parse(run({"tau", "inspect", "--json", "b.qtau"}).out);
  // Only created_at may differ between the two datums. Removing it leaves 9 of the 10 report keys,
  // so nothing derived from the passphrase or secret is reported.
  a.erase("created_at");
  b.erase("created_at");
  EXPECT_EQ(a, b);
  EXPECT_EQ(a["key_fingerprint"],
            format::key_file_from_json(read_file(tmp() / "pq5.qkey"))->fingerprint);
  EXPECT_EQ(a.size(), 9u);
}

TEST_F(TauInspectTest, RefusesWhatIsNotATauFile) {
  write_file(tmp() / "key.qkey", format::key_file_to_json(key_record(0x0101, "PQ5")));
  // The first 40 characters of the serialized JSON form an incomplete document, which fails to
  // load with the same message as a missing file.
  write_file(tmp() / "cut.qtau", format::tau_file_to_json(plain_).substr(0, 40));
  for (const std::string path : {"missing.qtau", "key.qkey", "cut.qtau"}) {
    SCOPED_TRACE(path);
    const RunResult r = run({"tau", "inspect", path});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: failed to load tau file: " + path + "\n");
  }
}

TEST_F(TauInspectTest, BuildsTheRunContextFirst) {
  write_file(tmp() / "bad.toml", "not = [toml");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--config", "bad.toml", "tau", "inspect", "plain.qtau"},
        {"--config", "bad.toml", "tau", "generate", "-k", "pq5.qkey", "-o", "t.qtau"}}) {
    const RunResult r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: failed to load config from bad.toml\n");
  }
}

}  // namespace
}  // namespace quvar::testing
