// keys import and export through the built program.
#include "keys_fixture.hpp"

namespace quvar::cli::keys_e2e {
namespace {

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
  KeyTraits traits;
  traits.subject = "ops team/backup 2";
  const QKeyFile key = key_at("team.qkey", "p", traits);
  // --home decides where the key directory is.
  const RunResult r = run({"keys", "import", "team.qkey", "--home", "h"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kGreen + "Key 'ops team/backup 2' imported to h/keys/team.qkey" + kEnd + "\n");
  EXPECT_EQ(load(tmp() / "h/keys/team.qkey"), key);
  EXPECT_EQ(mode_of(tmp() / "h/keys/team.qkey"), 0600u);
  EXPECT_FALSE(fs::exists(quvar_home()));
}

// The fingerprint must be that of the record's keys; its secrets are not tried.
TEST_F(KeysCommand, ImportChecksTheFingerprintButNotTheSecrets) {
  QKeyFile key = make_key("p");
  key.kem_secret_encrypted.ciphertext = "";
  save(tmp() / "odd.qkey", key);
  RunResult r = run({"keys", "import", "odd.qkey"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(load(quvar_home() / "keys/odd.qkey"), key);

  key.fingerprint = "not a fingerprint";
  save(tmp() / "bad.qkey", key);
  r = run({"keys", "import", "bad.qkey"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "error: fingerprint mismatch in bad.qkey: its keys and identity do not give the stored "
            "fingerprint (altered or swapped key?)\n");
  EXPECT_FALSE(fs::exists(quvar_home() / "keys/bad.qkey"));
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
  KeyTraits other;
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
    KeyTraits traits;
    traits.export_policy = policy;
    const QKeyFile key = make_key("p", traits);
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
}  // namespace quvar::cli::keys_e2e
