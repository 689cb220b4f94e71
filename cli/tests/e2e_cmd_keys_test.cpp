// keys inspect and fingerprint through the built program, and what every subcommand shares.
#include "keys_fixture.hpp"

namespace quvar::cli::keys_e2e {
namespace {

// ---- the frame ----

TEST_F(KeysCommand, RunContextFailsBeforeAnySubcommandTouchesAFile) {
  // The config file is deliberately unparsable, so every command below must stop while building
  // its run context and before touching any key or passphrase file.
  write_file(tmp() / "bad.toml", "this is = = not toml\n");
  // A real key exists at the path the commands name, so a failure cannot come from a missing key
  // file; its bytes are snapshotted below to prove nothing rewrote it.
  key_at("team.qkey");
  write_file(tmp() / "keys.json", "{}");
  // Nine subcommands share the same frame; rotate and generate point at a passphrase file that
  // does not exist, so reaching it would give a different error from the config one.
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
    // Prepending the two global arguments shifts the subcommand name to index 3, which is why each
    // failure message is labelled with args[3].
    args.insert(args.begin(), {"--config", "bad.toml"});
    // No terminal at all: a prompt would fail differently from the run context.
    const TerminalRun t = without_terminal(args);
    EXPECT_EQ(t.result.status, 1) << args[3];
    EXPECT_EQ(t.result.out, "") << args[3];
    EXPECT_EQ(t.result.err, "error: failed to load config from bad.toml\n") << args[3];
  }
  // Besides the untouched key, none of the files that rotate, public or import would create may
  // appear, which shows the config failure came first for every command.
  EXPECT_EQ(read_file(tmp() / "team.qkey"), before);
  EXPECT_FALSE(fs::exists(tmp() / "team-rotated.qkey"));
  EXPECT_FALSE(fs::exists(tmp() / "team.qpub"));
  EXPECT_FALSE(fs::exists(quvar_home()));
}

// keys generate and keys public reach the same handlers as keygen and pub; the files they make
// go through the other subcommands.
TEST_F(KeysCommand, GeneratedBundleThroughEverySubcommand) {
  // Small KDF costs (256 KiB, time 1, one thread) keep key generation quick; --json makes stdout a
  // parsable report while --quiet still lets the generated passphrase reach stderr.
  const RunResult gen =
      run({"keys", "generate", "--subject", "carol@example.org", "--suite", "pq3", "--out", "carol",
           "--random-passphrase", "--print-random-passphrase", "--kdf-memory", "256", "--kdf-time",
           "1", "--kdf-threads", "1", "--json", "--quiet"});
  // ASSERT rather than EXPECT, because every later step works on the files this run writes.
  ASSERT_EQ(gen.status, 0) << gen.err;
  const std::string prefix = "Generated passphrase: ";
  ASSERT_EQ(gen.err.substr(0, prefix.size()), prefix);
  // The prefix is 22 characters, so this takes characters 22 to 85 of stderr: the test relies on
  // the random passphrase being 64 characters long.
  const std::string passphrase = gen.err.substr(prefix.size(), 64);
  const auto report = nlohmann::json::parse(gen.out);
  const std::string fp = report["fingerprint"];
  // The report gives the path as the --out value "carol" with the .qkey extension added.
  EXPECT_EQ(report["qkey_path"], "carol.qkey");
  EXPECT_EQ(report["suite"], "PQ3");

  // The public file from generate is removed so that keys public must write carol.qpub afresh
  // rather than leave an old one in place.
  fs::remove(tmp() / "carol.qpub");
  const RunResult pub = run({"keys", "public", "-k", "carol.qkey"});
  EXPECT_EQ(pub.status, 0) << pub.err;
  EXPECT_EQ(pub.out, kGreen + "Public key written to carol.qpub" + kEnd + "\n");
  // The rewritten public file must equal the public part derived from the private key file.
  EXPECT_EQ(format::load_pub_file(tmp() / "carol.qpub").value(),
            format::public_key_of(load(tmp() / "carol.qkey")));

  // The fingerprint printed for the private and the public file is the same grouped form of the
  // value generate reported.
  for (const std::string path : {"carol.qkey", "carol.qpub"})
    EXPECT_EQ(run({"keys", "fingerprint", path}).out, grouped(fp) + "\n");
  const auto inspected =
      nlohmann::json::parse(run({"keys", "inspect", "carol.qkey", "--json"}).out);
  // 0x0100 is the id the table output shows next to PQ3, matching the --suite pq3 request.
  EXPECT_EQ(inspected["suite_id"], 0x0100);
  EXPECT_EQ(inspected["export_policy"], "NonExportable");
  EXPECT_EQ(inspected["kdf_memory_cost"], 256);

  write_file(tmp() / "gen.txt", passphrase);
  const RunResult unlock =
      run({"keys", "unlock-test", "-k", "carol.qkey", "--passphrase-file", "gen.txt"});
  EXPECT_EQ(unlock.status, 0) << unlock.err;

  // After importing, the local file is deleted, so the rotate step below can only find carol.qkey
  // if export wrote it back from the store.
  ASSERT_EQ(run({"keys", "import", "carol.qkey"}).status, 0);
  fs::remove(tmp() / "carol.qkey");
  // Export selects the key by an eight-character fingerprint prefix rather than by subject.
  const RunResult exported = run({"keys", "export", fp.substr(0, 8)});
  EXPECT_EQ(exported.status, 0) << exported.err;
  const RunResult rotated =
      run({"keys", "rotate", "-k", "carol.qkey", "--passphrase-file", "gen.txt"});
  ASSERT_EQ(rotated.status, 0) << rotated.err;
  // The rotated key must still work with the same passphrase that unlocked the original.
  expect_working_pair(load(tmp() / "carol-rotated.qkey"), passphrase);
}

// ---- inspect ----

TEST_F(KeysCommand, InspectPrivateKeyTableShowsKdfRowsOnlyOnRequest) {
  // The key sits in a subdirectory; the heading echoes the path exactly as given on the command
  // line.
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
  // The four KDF rows are appended after Expires, at the very end of the table, and appear only
  // with --secret-metadata.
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
  KeyTraits traits;
  // With no expiry and usage 15, the expected table has no Expires row and lists four usages, so
  // the KDF rows follow Created directly.
  traits.expires_at = std::nullopt;
  traits.suite = SuiteId::PQ3;
  traits.usage = 15;
  const QKeyFile key = key_at("k.qkey", "pw", traits);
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
  // The public file made from the same key also drops the Expires row and never shows KDF rows.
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
  // --secret-metadata placed before the path is accepted but adds nothing for a .qpub.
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
  KeyTraits traits;
  traits.display_name = std::nullopt;
  traits.organization = std::nullopt;
  traits.expires_at = std::nullopt;
  traits.hardware_bound = true;
  const QKeyFile key = key_at("k.qkey", "pw", traits);
  // nlohmann::json sorts object keys, so dump(2) emits these alphabetically; the byte-for-byte
  // comparison thus pins the program's key order too, not just the values. Absent optional fields
  // must appear as null here, unlike the public JSON.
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
    // Output is the two-space-indented dump followed by one newline, whichever of the three
    // argument orders is used.
    EXPECT_EQ(r.out, expected.dump(2) + "\n") << args[0];
  }
  // Guards the count in the test's name: a duplicated key in the initializer would collapse
  // silently and shrink the object.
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
    // The same key is rewritten on each pass with only the export policy changed, so any
    // difference in output comes from that field alone.
    save(tmp() / "k.qkey", key);
    const RunResult r = run({"keys", "inspect", "k.qkey", "--json"});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(nlohmann::json::parse(r.out)["export_policy"], shown);
  }
}

TEST_F(KeysCommand, InspectPublicKeyJsonIsTheRecordWithAbsentFieldsLeftOut) {
  KeyTraits traits;
  traits.organization = std::nullopt;
  traits.expires_at = std::nullopt;
  QPubFile pub = format::public_key_of(make_key("pw", traits));
  save(tmp() / "p.qpub", pub);
  const RunResult r = run({"keys", "inspect", "p.qpub", "--json"});
  EXPECT_EQ(r.status, 0);
  // Public JSON is exactly the library's own serialisation of the record; absent fields are
  // omitted rather than written as null.
  EXPECT_EQ(r.out, format::pub_file_to_json(pub) + "\n");
  EXPECT_EQ(r.out.find("organization"), std::string::npos);
  EXPECT_EQ(r.out.find("expires_at"), std::string::npos);
  EXPECT_NE(r.out.find("\"display_name\": \"Alice\""), std::string::npos);
}

TEST_F(KeysCommand, KindIsJudgedByTheExactExtensionBeforeAnyRead) {
  key_at("real.qkey");
  fs::copy_file(tmp() / "real.qkey", tmp() / "team.QKEY");
  fs::copy_file(tmp() / "real.qkey", tmp() / "team.pem");
  // The check is case-sensitive and uses only the last extension of the final path component: an
  // uppercase QKEY, a dot file, a dot in a directory name, a trailing dot and a .bak suffix are
  // all refused. Most of these paths do not exist, so getting the extension error rather than a
  // load error shows the extension is judged before any read.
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
    // fingerprint uses a shorter message that does not quote the extension it saw.
    EXPECT_EQ(fp.err, "error: unsupported file type: expected .qkey or .qpub\n") << path;
  }
}

TEST_F(KeysCommand, UnloadableFilesNameThePath) {
  const QKeyFile key = key_at("real.qkey");
  save(tmp() / "pub-as-key.qkey", format::public_key_of(key));  // "type" is qpub
  write_file(tmp() / "garbage.qpub", "{not json");
  fs::copy_file(tmp() / "real.qkey", tmp() / "key-as-pub.qpub");
  fs::create_directory(tmp() / "adir.qkey");
  // Five distinct load failures (missing file, wrong type field, unparsable JSON, private content
  // under .qpub, a directory) all produce the same message naming the path.
  const std::vector<std::string> paths = {"missing.qkey", "pub-as-key.qkey", "garbage.qpub",
                                          "key-as-pub.qpub", "adir.qkey"};
  for (const auto& path : paths) {
    for (const std::string sub : {"inspect", "fingerprint"}) {
      const RunResult r = run({"keys", sub, path});
      EXPECT_EQ(r.status, 1) << sub << " " << path;
      EXPECT_EQ(r.err, "error: failed to load " + path + "\n") << sub;
    }
  }
  // For the -k commands even an extension-less path yields a load error, and the load fails before
  // the nonexistent passphrase file or a terminal prompt is reached.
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
    // All three forms are refused alike, including --short, which shows the stored value is
    // checked against the key before any truncation happens.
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
  // The printed prefix is the stored uppercase text, not a recomputed lowercase form.
  EXPECT_EQ(upper.out, key.fingerprint.substr(0, 16) + "\n");
}

}  // namespace
}  // namespace quvar::cli::keys_e2e
