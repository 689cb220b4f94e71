// keygen (keys generate) through the built program: the files of a bundle, their names and
// modes, what they hold, the reports, the τ datum and replacing a bundle.
#include "keygen_fixture.hpp"

namespace quvar::testing::keygen_e2e {
namespace {

// The main road: quiet, a subject and a passphrase file; nothing printed, two files named
// after the subject in the working directory, with their modes and their full contents.
TEST_F(KeygenTest, QuietBundleHoldsEverythingTheRecordsPromise) {
  const RunResult r = run(keygen_pw({"-q", "-s", "ops team/backup 2"}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(files(), (std::set<std::string>{"ops_team_backup_2.qkey", "ops_team_backup_2.qpub"}));
  EXPECT_EQ(mode_of(tmp() / "ops_team_backup_2.qkey"), 0600u);
  EXPECT_EQ(mode_of(tmp() / "ops_team_backup_2.qpub"), 0644u);
  expect_sound_bundle("ops_team_backup_2", kPassphrase);

  const json key = load_json("ops_team_backup_2.qkey");
  EXPECT_EQ(key["type"], "qkey");
  EXPECT_EQ(key["version"], "1.0");
  EXPECT_EQ(key["suite_id"], 0x0101);
  EXPECT_EQ(key["suite_name"], "PQ5");
  EXPECT_EQ(key["subject"], "ops team/backup 2");
  EXPECT_FALSE(key.contains("display_name"));
  EXPECT_FALSE(key.contains("organization"));
  const std::string key_id = key["key_id"];
  ASSERT_EQ(key_id.size(), 36u);
  EXPECT_EQ(key_id[14], '4') << "not a version-4 UUID: " << key_id;
  EXPECT_EQ(key["kdf"]["algorithm"], "argon2id");
  EXPECT_EQ(key["kdf"]["memory_cost"], 64);
  EXPECT_EQ(key["kdf"]["time_cost"], 1);
  EXPECT_EQ(key["kdf"]["parallelism"], 1);
  EXPECT_EQ(key["kdf"]["version"], 19);
  EXPECT_EQ(b64(key["kdf"]["salt"]).size(), 16u);
  EXPECT_NE(key["kem_secret_encrypted"]["nonce"], key["sig_secret_encrypted"]["nonce"]);
  EXPECT_EQ(key["key_usage"], json({"encrypt", "decrypt", "sign", "verify"}));
  EXPECT_EQ(key["export_policy"], "non_exportable");
  EXPECT_EQ(key["hardware_bound"], false);
  const auto created = format::parse_utc_timestamp(key["created_at"].get<std::string>());
  const auto expires = format::parse_utc_timestamp(key["expires_at"].get<std::string>());
  ASSERT_TRUE(created && expires);
  // Both from one reading of the clock.
  EXPECT_EQ(*expires - *created, 365u * 86400u);

  const json pub = load_json("ops_team_backup_2.qpub");
  EXPECT_EQ(pub["type"], "qpub");
  EXPECT_FALSE(pub.contains("policy_hash"));
}

// The suite option picks the algorithms; name and organization enter the records and the
// identity fingerprint.
TEST_F(KeygenTest, SuiteNameAndOrganizationShapeTheBundle) {
  struct Case {
    std::string suite;
    std::uint16_t id;
    std::size_t kem_pk, sig_pk;
  };
  for (const Case& c : {Case{"pq3", 0x0100, 1184, 1952}, Case{"pq5", 0x0101, 1568, 2592},
                        Case{"pq5-slh", 0x0102, 1568, 2592}}) {
    SCOPED_TRACE(c.suite);
    const RunResult r =
        run(keygen_pw({"-q", "-s", "alice@example.org", "--name", "Alice A.", "--org",
                       "Example Org", "--suite", c.suite, "--out", c.suite}));
    ASSERT_EQ(r.status, 0) << r.err;
    expect_sound_bundle(c.suite, kPassphrase);
    for (const char* ext : {".qkey", ".qpub"}) {
      const json rec = load_json(c.suite + ext);
      EXPECT_EQ(rec["suite_id"], c.id);
      EXPECT_EQ(rec["display_name"], "Alice A.");
      EXPECT_EQ(rec["organization"], "Example Org");
      EXPECT_EQ(b64(rec["kem_public_key"]).size(), c.kem_pk);
      EXPECT_EQ(b64(rec["sig_public_key"]).size(), c.sig_pk);
    }
  }
}

// The suite is the command's own: the configured default suite does not apply, a global
// --suite before the command does.
TEST_F(KeygenTest, SuiteComesFromTheCommandLineNotTheConfiguration) {
  write_file(quvar_home() / "config.toml", "[defaults]\nsuite = \"pq3\"\n");
  ASSERT_EQ(run(keygen_pw({"-q", "-s", "a", "--out", "configured"})).status, 0);
  EXPECT_EQ(load_json("configured.qkey")["suite_name"], "PQ5");

  std::vector<std::string> global = {"--suite", "pq5-slh"};
  const auto args = keygen_pw({"-q", "-s", "a", "--out", "global"});
  global.insert(global.end(), args.begin(), args.end());
  ASSERT_EQ(run(global).status, 0);
  EXPECT_EQ(load_json("global.qkey")["suite_name"], "PQ5-SLH");
}

// A run context that cannot be built ends the command before any prompt or file access.
TEST_F(KeygenTest, BrokenConfigurationEndsBeforeAnythingHappens) {
  write_file(tmp() / "bad.toml", "[defaults\n");
  const RunResult r = run({"--config", "bad.toml", "keygen", "-s", "x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("error: failed to load config from bad.toml", 0), 0u) << r.err;
  EXPECT_EQ(files(), (std::set<std::string>{"bad.toml"}));
}

// Where the files go: the subject's file-name form, or --out / --out-dir; the suffixes are
// appended; the τ datum follows the private key's name.
TEST_F(KeygenTest, FileNamesFollowSubjectOutAndOutDir) {
  struct Case {
    std::vector<std::string> args;
    std::string qkey, qpub;
    std::optional<std::string> qtau;  // with --suite mte-pq5
  };
  const std::vector<Case> cases = {
      {{"-s", "ops team/backup 2"}, "./ops_team_backup_2.qkey", "./ops_team_backup_2.qpub", {}},
      {{"-s", "a.b_c-d@e"}, "./a_b_c-d_e.qkey", "./a_b_c-d_e.qpub", {}},
      // Letters with diacritics and all kinds of digits stay; an emoji is one character.
      {{"-s", "Jos\u00e9 M\u00fcller \u0663\u2167\u00bd\U0001F600"},
       "./Jos\u00e9_M\u00fcller_\u0663\u2167\u00bd_.qkey",
       "./Jos\u00e9_M\u00fcller_\u0663\u2167\u00bd_.qpub",
       {}},
      {{"-s", ""}, "./.qkey", "./.qpub", {}},
      {{"-s", "", "--suite", "mte-pq5", "--out-dir", "h"}, "h/.qkey", "h/.qpub", "h/.qkey.qtau"},
      {{"-s", "bob", "--out-dir", "d/e"}, "d/e/bob.qkey", "d/e/bob.qpub", {}},
      {{"-s", "bob", "--out-dir", "slash/"}, "slash/bob.qkey", "slash/bob.qpub", {}},
      {{"-s", "x", "--out", "keys/alice.qpub"}, "keys/alice.qkey", "keys/alice.qpub", {}},
      {{"-s", "x", "--out", "cert/c.qcert", "--suite", "mte-pq5"},
       "cert/c.qkey",
       "cert/c.qpub",
       "cert/c.qtau"},
      {{"-s", "x", "--out", "alice.txt"}, "alice.txt.qkey", "alice.txt.qpub", {}},
      {{"-s", "x", "--out", "upper.QKEY"}, "upper.QKEY.qkey", "upper.QKEY.qpub", {}},
      {{"-s", "x", "--out", "x/y.qkey", "--out-dir", "d2"}, "d2/y.qkey", "d2/y.qpub", {}},
      {{"-s", "x", "--out", "plain", "--suite", "mte-pq5"},
       "plain.qkey",
       "plain.qpub",
       "plain.qtau"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.qkey);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-q", "--json"});
    const RunResult r = run(keygen_pw(args));
    ASSERT_EQ(r.status, 0) << r.err;
    const json report = json::parse(r.out);
    EXPECT_EQ(report["qkey_path"], c.qkey);
    EXPECT_EQ(report["qpub_path"], c.qpub);
    EXPECT_TRUE(fs::is_regular_file(tmp() / c.qkey));
    EXPECT_TRUE(fs::is_regular_file(tmp() / c.qpub));
    if (c.qtau) {
      EXPECT_EQ(report["qtau_path"], *c.qtau);
      EXPECT_TRUE(fs::is_regular_file(tmp() / *c.qtau));
    } else {
      EXPECT_FALSE(report.contains("qtau_path"));
    }
  }
  EXPECT_TRUE(fs::is_directory(tmp() / "d/e"));
  for (const auto& name : files()) {
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << "temporary file left: " << name;
  }
}

// The JSON report replaces the text one (command or global --json); without --quiet the cyan
// line still comes first.
TEST_F(KeygenTest, JsonReportIsSortedAndMatchesTheFiles) {
  struct Case {
    std::vector<std::string> before, after;
    bool quiet;
  };
  int n = 0;
  for (const Case& c : {Case{{}, {"--json", "-q"}, true}, Case{{"--json"}, {"-q"}, true},
                        Case{{}, {"--json"}, false}, Case{{"-q", "--json"}, {}, true}}) {
    const std::string out = "k" + std::to_string(n++);
    SCOPED_TRACE(out);
    std::vector<std::string> args = c.before;
    std::vector<std::string> rest = c.after;
    rest.insert(rest.end(), {"-s", "alice@example.org", "--out", out});
    const auto kg = keygen_pw(rest);
    args.insert(args.end(), kg.begin(), kg.end());
    const RunResult r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::string body = r.out;
    if (!c.quiet) {
      const std::string head = generating_line("PQ5", "alice@example.org");
      ASSERT_EQ(body.substr(0, head.size()), head);
      body = body.substr(head.size());
    }
    const json report = json::parse(body);
    EXPECT_EQ(body, report.dump(2) + "\n");  // pretty, keys sorted, nothing else
    const json key = load_json(out + ".qkey");
    EXPECT_EQ(report, json({{"fingerprint", key["fingerprint"]},
                            {"key_id", key["key_id"]},
                            {"qkey_path", out + ".qkey"},
                            {"qpub_path", out + ".qpub"},
                            {"subject", "alice@example.org"},
                            {"suite", "PQ5"}}));
  }
}

TEST_F(KeygenTest, TextReportShowsTheBundle) {
  const RunResult r = run(keygen_pw({"-s", "alice@example.org", "--suite", "pq3"}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const json key = load_json("alice_example_org.qkey");
  const std::string table =
      cli::render_table(
          {{"Key ID", key["key_id"]},
           {"Subject", "alice@example.org"},
           {"Suite", "PQ3"},
           {"Fingerprint", cli::format_fingerprint(key["fingerprint"].get<std::string>(), false)},
           {"Private key", "./alice_example_org.qkey"},
           {"Public key", "./alice_example_org.qpub"}},
          false) +
      "\n";
  EXPECT_EQ(r.out, generating_line("PQ3", "alice@example.org") + kGreenDone + table);
}

// An MTE-PQ5 bundle adds a τ datum bound to the new key, under the same passphrase, with its
// own salt; the report names it and warns to keep it private.
TEST_F(KeygenTest, MteBundleAddsItsTauDatum) {
  const RunResult r = run(keygen_pw({"-s", "carol", "--suite", "mte-pq5"}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(files(), (std::set<std::string>{"carol.qkey", "carol.qpub", "carol.qtau"}));
  EXPECT_EQ(mode_of(tmp() / "carol.qtau"), 0600u);
  expect_sound_bundle("carol", kPassphrase);

  const json key = load_json("carol.qkey");
  const json tau = load_json("carol.qtau");
  EXPECT_EQ(key["suite_id"], 0x0200);
  EXPECT_EQ(tau["type"], "qtau");
  EXPECT_EQ(tau["version"], "1.0");
  EXPECT_EQ(tau["suite_id"], 0x0200);
  EXPECT_EQ(tau["suite_name"], "MTE-PQ5");
  EXPECT_EQ(tau["key_fingerprint"], key["fingerprint"]);
  EXPECT_EQ(tau["section_count"], 8);
  EXPECT_EQ(tau["policy_label"], "default");
  EXPECT_FALSE(tau.contains("expires_at"));
  EXPECT_TRUE(format::parse_utc_timestamp(tau["created_at"].get<std::string>()).has_value());
  for (const char* cost : {"algorithm", "memory_cost", "time_cost", "parallelism", "version"}) {
    EXPECT_EQ(tau["kdf"][cost], key["kdf"][cost]) << cost;
  }
  EXPECT_NE(tau["kdf"]["salt"], key["kdf"]["salt"]);

  auto loaded = format::load_tau_file(tmp() / "carol.qtau");
  ASSERT_TRUE(loaded.ok());
  auto secret = crypto::unwrap_secret(as_bytes(kPassphrase), loaded->tau_encrypted, loaded->kdf);
  ASSERT_TRUE(secret.ok()) << "the key's passphrase does not open the τ datum";
  auto tau_secret = format::tau_secret_from_json(as_text(*secret));
  ASSERT_TRUE(tau_secret.ok());
  EXPECT_EQ(b64(tau_secret->decoding_seed).size(), 32u);
  EXPECT_EQ(tau_secret->policy_id, 0);

  const std::string table =
      cli::render_table(
          {{"Key ID", key["key_id"]},
           {"Subject", "carol"},
           {"Suite", "MTE-PQ5"},
           {"Fingerprint", cli::format_fingerprint(key["fingerprint"].get<std::string>(), false)},
           {"Private key", "./carol.qkey"},
           {"Public key", "./carol.qpub"},
           {"\u03c4 datum", "./carol.qtau"}},
          false) +
      "\n";
  EXPECT_EQ(r.out, generating_line("MTE-PQ5", "carol") + kGreenDone + table +
                       "\x1b[36mKeep the .qtau file private. It is required for MTE-PQ5 "
                       "decryption.\x1b[39m\n");
}

// An existing τ datum is refused before any file of the bundle is written; it stays as it was.
TEST_F(KeygenTest, ExistingTauDatumIsKeptAndRefused) {
  write_file(tmp() / "carol.qtau", "old datum");
  const RunResult r = run(keygen_pw({"-q", "-s", "carol", "--suite", "mte-pq5"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: file already exists: ./carol.qtau. Use --overwrite to replace.\n");
  EXPECT_EQ(read_file(tmp() / "carol.qtau"), "old datum");
  EXPECT_FALSE(fs::exists(tmp() / "carol.qkey"));
  EXPECT_FALSE(fs::exists(tmp() / "carol.qpub"));

  ASSERT_EQ(run(keygen_pw({"-q", "-s", "carol", "--suite", "mte-pq5", "--overwrite"})).status, 0);
  EXPECT_EQ(load_json("carol.qtau")["key_fingerprint"], load_json("carol.qkey")["fingerprint"]);
}

// A file at the τ datum's conventional temporary name "{base}.qtau.tmp" is the user's and stays;
// a datum that cannot take its name fails naming it, after the key files (renamed first) are
// in place as a sound pair.
TEST_F(KeygenTest, TauDatumWriteFailuresNameTheirFile) {
  write_file(tmp() / "t1.qtau.tmp/x", "mine");
  ASSERT_EQ(run(keygen_pw({"-q", "-s", "x", "--suite", "mte-pq5", "--out", "t1"})).status, 0);
  EXPECT_EQ(read_file(tmp() / "t1.qtau.tmp/x"), "mine");
  EXPECT_EQ(load_json("t1.qtau")["key_fingerprint"], load_json("t1.qkey")["fingerprint"]);

  fs::create_directories(tmp() / "t2.qtau/x");
  const RunResult r =
      run(keygen_pw({"-q", "-s", "x", "--suite", "mte-pq5", "--out", "t2", "--overwrite"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: failed to finalize t2.qtau\n");
  expect_sound_bundle("t2", kPassphrase);
  EXPECT_TRUE(fs::is_directory(tmp() / "t2.qtau/x"));
}

// A second bundle for the same subject is refused and changes nothing; --overwrite or the
// global --force (before or after the command's name) replaces both files.
TEST_F(KeygenTest, ExistingFilesNeedOverwriteOrForce) {
  ASSERT_EQ(run(keygen_pw({"-q", "-s", "dave"})).status, 0);
  const std::string key = read_file(tmp() / "dave.qkey"), pub = read_file(tmp() / "dave.qpub");

  RunResult r = run(keygen_pw({"-q", "-s", "dave"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: file already exists: ./dave.qkey. Use --overwrite to replace.\n");
  EXPECT_EQ(read_file(tmp() / "dave.qkey"), key);
  EXPECT_EQ(read_file(tmp() / "dave.qpub"), pub);

  // The public key file alone blocks too, before anything is written.
  fs::remove(tmp() / "dave.qkey");
  r = run(keygen_pw({"-q", "-s", "dave"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: file already exists: ./dave.qpub. Use --overwrite to replace.\n");
  EXPECT_FALSE(fs::exists(tmp() / "dave.qkey"));
  EXPECT_EQ(read_file(tmp() / "dave.qpub"), pub);

  std::string last = pub;
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{"--overwrite"}, {"--force"}, {}}) {
    std::vector<std::string> args =
        extra.empty() ? std::vector<std::string>{"-f"} : std::vector<std::string>{};
    auto kg = keygen_pw({"-q", "-s", "dave"});
    kg.insert(kg.end(), extra.begin(), extra.end());
    args.insert(args.end(), kg.begin(), kg.end());
    r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string now = read_file(tmp() / "dave.qpub");
    EXPECT_NE(now, last);
    last = now;
    expect_sound_bundle("dave", kPassphrase);
    EXPECT_EQ(mode_of(tmp() / "dave.qkey"), 0600u);
  }
}

TEST_F(KeygenTest, ExpiryDays) {
  ASSERT_EQ(run(keygen_pw({"-q", "-s", "x", "--out", "never", "--expires-days", "0"})).status, 0);
  EXPECT_FALSE(load_json("never.qkey").contains("expires_at"));
  EXPECT_FALSE(load_json("never.qpub").contains("expires_at"));

  ASSERT_EQ(run(keygen_pw({"-q", "-s", "x", "--out", "day", "--expires-days", "1"})).status, 0);
  for (const char* file : {"day.qkey", "day.qpub"}) {
    const json rec = load_json(file);
    const auto created = format::parse_utc_timestamp(rec["created_at"].get<std::string>());
    const auto expires = format::parse_utc_timestamp(rec["expires_at"].get<std::string>());
    ASSERT_TRUE(created && expires) << file;
    EXPECT_EQ(*expires - *created, 86400u) << file;
  }
}

}  // namespace
}  // namespace quvar::testing::keygen_e2e
