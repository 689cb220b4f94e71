// keys unlock-test, change-passphrase and rotate through the built program.
#include "keys_fixture.hpp"

namespace quvar::cli::keys_e2e {
namespace {

// ---- unlock-test ----

TEST_F(KeysCommand, UnlockTestWithTheRightPassphrase) {
  key_at("k.qkey", "right");
  const RunResult r =
      run({"keys", "unlock-test", "-k", "k.qkey", "--passphrase-file", pass_file("right")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // On success everything goes to standard output: one check line per secret, each label padded to
  // the same width, then the green verdict. Standard error stays empty.
  EXPECT_EQ(r.out, kOk + " KEM key                        unlocked\n" + kOk +
                       " Sig key                        unlocked\n" + kGreen +
                       "Passphrase is correct." + kEnd + "\n");
}

// A failed unlock exits with status 5, not the status 1 of the other errors. Nothing goes to
// standard output, and the two failure lines on standard error carry no "error:" prefix.
TEST_F(KeysCommand, UnlockTestFailureIsStatusFiveWithoutAnErrorLine) {
  key_at("k.qkey", "right");
  const std::string fail_tail =
      kRed + "Passphrase is INCORRECT or key file is corrupted." + kEnd + "\n";
  const RunResult wrong =
      run({"keys", "unlock-test", "-k", "k.qkey", "--passphrase-file", pass_file("wrong")});
  EXPECT_EQ(wrong.status, 5);
  EXPECT_EQ(wrong.out, "");
  // A single "Key unlock" line takes the place of the two per-secret lines, so the output does not
  // say which secret failed to open.
  EXPECT_EQ(wrong.err, kFail + " Key unlock                     bad passphrase\n" + fail_tail);

  // The KEM secret opens but the signature secret is damaged: still a failure.
  QKeyFile damaged = load(tmp() / "k.qkey");
  // Copying the KEM ciphertext over the signature ciphertext keeps the file loadable. The KEM
  // secret still opens under the right passphrase but the signature secret cannot, and the output
  // matches a wrong passphrase exactly.
  damaged.sig_secret_encrypted.ciphertext = damaged.kem_secret_encrypted.ciphertext;
  save(tmp() / "damaged.qkey", damaged);
  const RunResult half =
      run({"keys", "unlock-test", "-k", "damaged.qkey", "--passphrase-file", pass_file("right")});
  EXPECT_EQ(half.status, 5);
  EXPECT_EQ(half.out, "");
  EXPECT_EQ(half.err, kFail + " Key unlock                     bad passphrase\n" + fail_tail);
}

TEST_F(KeysCommand, UnlockTestPassphraseSources) {
  // The leading spaces and the trailing tab belong to the passphrase, so reading it from a file
  // may strip only line endings.
  key_at("k.qkey", "  spaced pass\t");
  // The file ends in CRLF plus a blank line. Both line breaks must go while the tab stays,
  // otherwise the unwrap would fail.
  write_file(tmp() / "crlf.txt", "  spaced pass\t\r\n\n");
  const RunResult file =
      run({"keys", "unlock-test", "-k", "k.qkey", "--passphrase-file", "crlf.txt"});
  EXPECT_EQ(file.status, 0) << file.err;

  const RunResult missing =
      run({"keys", "unlock-test", "-k", "k.qkey", "--passphrase-file", "none.txt"});
  // A missing passphrase file is an ordinary error with status 1, and the message names the path
  // as it was given.
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "error: failed to read passphrase file: none.txt\n");

  // Without a file it always asks on the terminal, even with standard input redirected.
  const TerminalRun asked =
      on_terminal({"keys", "unlock-test", "-k", "k.qkey"}, {{"Passphrase: ", "  spaced pass\t"}});
  // on_terminal answers each listed prompt in turn, and its terminal field holds everything the
  // terminal showed.
  EXPECT_EQ(asked.result.status, 0) << asked.result.err;
  EXPECT_NE(asked.result.out.find("Passphrase is correct."), std::string::npos);
  EXPECT_NE(asked.terminal.find("Passphrase: "), std::string::npos);

  // With no file and no terminal, unlock-test tries no other source and fails with status 1.
  const TerminalRun none = without_terminal({"keys", "unlock-test", "-k", "k.qkey"});
  EXPECT_EQ(none.result.status, 1);
  EXPECT_EQ(none.result.err, "error: failed to read passphrase from terminal\n");
}

// ---- change-passphrase ----

TEST_F(KeysCommand, ChangePassphraseRewrapsBothSecretsAndKeepsTheRest) {
  // The record before the change is kept so that every field outside the KDF block and the two
  // wrapped secrets can be compared afterwards.
  const QKeyFile before = key_at("keys/team.qkey", "old pass");
  const std::string old_bytes = read_file(tmp() / "keys/team.qkey");
  const TerminalRun t = on_terminal({"keys", "change-passphrase", "-k", "keys/team.qkey"},
                                    {{"Current passphrase: ", "old pass"},
                                     {"New passphrase: ", "new pass"},
                                     {"Confirm New passphrase: ", "new pass"}});
  ASSERT_EQ(t.result.status, 0) << t.result.err;
  EXPECT_EQ(t.result.err, "");
  // The backup line comes before the success line, both on standard output.
  EXPECT_EQ(t.result.out, kCyan + "Backup written to keys/team.qkey.bak" + kEnd + "\n" + kGreen +
                              "Passphrase changed successfully." + kEnd + "\n");
  // The passphrases are typed with echo off.
  EXPECT_EQ(t.terminal.find("old pass"), std::string::npos);
  EXPECT_EQ(t.terminal.find("new pass"), std::string::npos);

  const QKeyFile after = load(tmp() / "keys/team.qkey");
  // The rewritten key file stays owner-only.
  EXPECT_EQ(mode_of(tmp() / "keys/team.qkey"), 0600u);
  EXPECT_TRUE(unlocks(after, "new pass"));
  EXPECT_FALSE(unlocks(after, "old pass"));
  // Beyond opening, the rewrapped secrets must still match the unchanged public keys.
  expect_working_pair(after, "new pass");
  // Argon2id: same costs, fresh salt, version 19.
  EXPECT_EQ(after.kdf.algorithm, "argon2id");
  EXPECT_EQ(after.kdf.memory_cost, before.kdf.memory_cost);
  EXPECT_EQ(after.kdf.time_cost, before.kdf.time_cost);
  EXPECT_EQ(after.kdf.parallelism, before.kdf.parallelism);
  EXPECT_EQ(after.kdf.version, 19u);
  // The salt is new and 16 bytes long. This is why the old passphrase no longer opens the file
  // even though the costs are unchanged.
  EXPECT_NE(after.kdf.salt, before.kdf.salt);
  EXPECT_EQ(base64_decode(after.kdf.salt)->size(), 16u);
  // Both secrets are wrapped under one derived key, so they need different nonces.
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
  // The temporary name used to write the new key must not survive a successful run.
  EXPECT_FALSE(fs::exists(tmp() / "keys/team.qkey.tmp"));
}

TEST_F(KeysCommand, ChangePassphraseBackupNamesAndModes) {
  // The backup name is the key path without its last extension, followed by ".qkey.bak". For
  // example, "team.key" drops ".key" and gives "team.qkey.bak", and "plain" has no extension and
  // just gets the suffix.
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
    // The -q before "keys" is global quiet mode. Empty new passphrases are accepted when both
    // answers match.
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
    // The empty passphrase set above really opens the new file.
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
  // With --no-backup only the success line is printed.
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
  // A wrong current passphrase ends the command before the new passphrase is asked for.
  EXPECT_EQ(wrong.terminal.find("New passphrase"), std::string::npos);

  const TerminalRun differ = on_terminal({"keys", "change-passphrase", "-k", "k.qkey"},
                                         {{"Current passphrase: ", "p"},
                                          {"New passphrase: ", "a"},
                                          {"Confirm New passphrase: ", "b"}});
  EXPECT_EQ(differ.result.status, 1);
  EXPECT_EQ(differ.result.out, "");
  EXPECT_EQ(differ.result.err, "error: passphrases do not match\n");

  // Like unlock-test, change-passphrase fails without a terminal, even though p.txt exists.
  const TerminalRun none = without_terminal({"keys", "change-passphrase", "-k", "k.qkey"});
  EXPECT_EQ(none.result.status, 1);
  EXPECT_EQ(none.result.err, "error: failed to read passphrase from terminal\n");

  // Only the signature secret is damaged: the current passphrase still counts as wrong.
  QKeyFile damaged = load(tmp() / "k.qkey");
  // Only the signature secret's nonce is altered while the KEM secret still opens. The refusal
  // shows that both secrets must open before the current passphrase counts as correct.
  damaged.sig_secret_encrypted.nonce = "AAAAAAAAAAAAAAAA";
  save(tmp() / "d.qkey", damaged);
  const TerminalRun half =
      on_terminal({"keys", "change-passphrase", "-k", "d.qkey"}, {{"Current passphrase: ", "p"}});
  EXPECT_EQ(half.result.err, "error: current passphrase is incorrect\n");

  // After all four refusals the original file is byte for byte the same and no backup was made.
  EXPECT_EQ(read_file(tmp() / "k.qkey"), old_bytes);
  EXPECT_FALSE(fs::exists(tmp() / "k.qkey.bak"));
  EXPECT_FALSE(fs::exists(tmp() / "d.qkey.bak"));
}

TEST_F(KeysCommand, ChangePassphraseStopsWhenTheBackupCannotBeWritten) {
  key_at("k.qkey", "p");
  const std::string old_bytes = read_file(tmp() / "k.qkey");
  // A directory in the backup's place makes the backup copy fail, and the command must stop before
  // touching the key.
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
  // With a backup, the backup copy is the first write to hit the limit. With --no-backup it is the
  // temporary key file. Each case gets its own error naming that file.
  for (const Case& c : {Case{{}, "error: failed to backup key to k.qkey.bak\n"},
                        Case{{"--no-backup"}, "error: failed to write temp key file k.qkey.tmp\n"}}) {
    std::vector<std::string> args = {"keys", "change-passphrase", "-k", "k.qkey"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    std::optional<TerminalRun> t;
    {
      // The limit lives only inside this block, so the checks below read files without it.
      quvar::testing::ScopedFileSizeLimit full(1000,
                                               quvar::testing::ScopedFileSizeLimit::Then::Fail);
      t = on_terminal(args, {{"Current passphrase: ", "p"},
                             {"New passphrase: ", "q"},
                             {"Confirm New passphrase: ", "q"}});
    }
    EXPECT_EQ(t->result.status, 1);
    EXPECT_EQ(t->result.out, "");
    EXPECT_EQ(t->result.err, c.error);
    // Neither failing write may have replaced or changed the mode of the original key.
    EXPECT_EQ(read_file(tmp() / "k.qkey"), old_bytes);
    EXPECT_EQ(mode_of(tmp() / "k.qkey"), 0600u);
    EXPECT_FALSE(fs::exists(tmp() / "k.qkey.bak"));
  }
}

// ---- rotate ----

TEST_F(KeysCommand, RotateMakesASuccessorOfTheSameIdentity) {
  // hardware_bound is set on the old key so the test can show the successor does not inherit it
  // (see the check further down). The export policy, by contrast, is carried over.
  KeyTraits traits;
  traits.hardware_bound = true;
  traits.export_policy = format::ExportPolicy::Exportable;
  QKeyFile old = make_key("old", traits);
  // Non-default costs prove the successor copies the old KDF costs instead of using defaults.
  old.kdf.memory_cost = 512;  // costs the successor must keep
  old.kdf.time_cost = 2;
  old.kdf.parallelism = 2;
  // The stored suite name is arbitrary text. The successor's "PQ5" must therefore come from
  // suite_id, not from the copied name.
  old.suite_name = "stored text";
  save(tmp() / "keys/team.qkey", old);
  const std::string old_bytes = read_file(tmp() / "keys/team.qkey");

  // The clock is read before and after the run to bracket the successor's created_at.
  const std::uint64_t before = *format::unix_now();
  const RunResult r =
      run({"keys", "rotate", "-k", "keys/team.qkey", "--passphrase-file", pass_file("fresh")});
  const std::uint64_t after = *format::unix_now();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const fs::path out = tmp() / "keys/team-rotated.qkey";
  const QKeyFile fresh = load(out);
  // Standard output names the successor's path and its fingerprint in grouped form.
  EXPECT_EQ(r.out, kGreen + "New key written to keys/team-rotated.qkey" + kEnd + "\n" + kCyan +
                       "New fingerprint: " + grouped(fresh.fingerprint) + kEnd + "\n");
  EXPECT_EQ(mode_of(out), 0600u);
  // Rotation writes a new file and leaves the old key untouched.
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
  // The expiry is copied as the same absolute value, not recomputed from the new creation time.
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
  // created_at is the second the command ran in.
  const auto created = format::parse_utc_timestamp(fresh.created_at);
  ASSERT_TRUE(created.has_value());
  EXPECT_GE(*created, before);
  EXPECT_LE(*created, after);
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
  // Rotation writes only a private key file, never a public one.
  EXPECT_FALSE(fs::exists(tmp() / "keys/team-rotated.qpub"));
}

TEST_F(KeysCommand, RotateKeepsEverySuite) {
  // Every pass reuses s.qkey and s-rotated.qkey. From the second suite on the successor already
  // exists, so the global --force is needed, and the global -q keeps standard output empty.
  for (const SuiteId suite : crypto::kAllSuites) {
    KeyTraits traits;
    traits.suite = suite;
    traits.display_name = std::nullopt;
    traits.organization = std::nullopt;
    traits.expires_at = std::nullopt;
    key_at("s.qkey", "x", traits);
    const RunResult r = run(
        {"-q", "--force", "keys", "rotate", "-k", "s.qkey", "--passphrase-file", pass_file("y")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    const QKeyFile fresh = load(tmp() / "s-rotated.qkey");
    EXPECT_EQ(fresh.suite_id, crypto::suite_number(suite));
    EXPECT_EQ(fresh.suite_name, crypto::suite_display_name(suite));
    // Optional fields that were absent on the old key stay absent on the successor.
    EXPECT_FALSE(fresh.display_name || fresh.organization || fresh.expires_at);
    expect_working_pair(fresh, "y");
  }
}

TEST_F(KeysCommand, RotateNeverOpensTheOldSecrets) {
  QKeyFile old = make_key("whatever");
  // Corrupting both wrapped secrets and the salt shows that rotate never opens the old secrets. It
  // reads only identity fields, suite and costs, and --out picks the successor's name.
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
  // A suite id outside the known suites is refused, with the id in hex, before any file is
  // written.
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
  // A failed passphrase read leaves no successor behind.
  EXPECT_FALSE(fs::exists(tmp() / "k-rotated.qkey"));

  // Otherwise it asks once on the terminal, without confirmation.
  const TerminalRun asked =
      on_terminal({"keys", "rotate", "-k", "k.qkey"}, {{"New key passphrase: ", "typed"}});
  ASSERT_EQ(asked.result.status, 0) << asked.result.err;
  // The new key's passphrase is asked once. Unlike change-passphrase there is no confirmation
  // prompt.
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

  // Both the global -f before the command and --force after it allow replacing the file. Each run
  // reads pass.txt directly and expects "n" to unlock, relying on the file pass_file wrote
  // earlier.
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
  // The successor's path is the key path without its last extension, followed by "-rotated.qkey".
  // For example, "a/b/team.v2.qkey" keeps ".v2" and gives "a/b/team.v2-rotated.qkey". A leading
  // "./" is kept, and a name without an extension just gets the suffix.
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
  // The reported path keeps the key path's form, so an absolute key gives an absolute successor
  // path.
  const std::string abs_key = (tmp() / "abs/k.qkey").string();
  const RunResult abs = run({"keys", "rotate", "-k", abs_key, "--passphrase-file", pass_file("n")});
  EXPECT_EQ(abs.out.substr(0, abs.out.find('\n')),
            kGreen + "New key written to " + (tmp() / "abs/k-rotated.qkey").string() + kEnd);
}

}  // namespace
}  // namespace quvar::cli::keys_e2e
