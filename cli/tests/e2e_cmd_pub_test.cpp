// pub (keys public) through the built program: the public key file derived from a private
// key file, its JSON forms, the optional passphrase check, armored copies and refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "quvar/format/armor.hpp"
#include "quvar/format/key_files.hpp"
#include "support/quvar_fixture.hpp"

namespace quvar::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string green(const std::string& text) {
  return "\x1b[32m" + text + "\x1b[39m\n";
}

class PubTest : public QuvarTest {
 protected:
  // One bundle a/b.qkey + a/b.qpub under the passphrase in pw.txt; the generated public key
  // file is kept aside as the reference.
  void SetUp() override {
    write_file(tmp() / "pw.txt", "pw\n");
    write_file(tmp() / "wrong.txt", "not it\n");
    const RunResult r = run({"keygen", "-q", "-s", "bob@example.org", "--name", "Bob", "--out",
                             "a/b.qkey", "--passphrase-file", "pw.txt", "--kdf-memory", "64",
                             "--kdf-time", "1", "--kdf-threads", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    reference_ = read_file(tmp() / "a/b.qpub");
    fs::remove(tmp() / "a/b.qpub");
  }

  std::set<std::string> files() const {
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(tmp()))
      if (e.is_regular_file() || e.is_symlink())
        names.insert(fs::relative(e.path(), tmp()).string());
    return names;
  }

  // Rewrites a/b.qkey through a change to its JSON.
  template <class F>
  void edit_key(F&& change) {
    json key = json::parse(read_file(tmp() / "a/b.qkey"));
    change(key);
    write_file(tmp() / "a/b.qkey", key.dump(2));
  }

  std::string reference_;
};

// The default output sits beside the key and replaces what is there, with its own mode.
TEST_F(PubTest, WritesThePublicHalfBesideTheKey) {
  write_file(tmp() / "a/b.qpub", "stale");
  ::chmod((tmp() / "a/b.qpub").c_str(), 0600);
  const RunResult r = run({"pub", "--key", "a/b.qkey"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, green("Public key written to a/b.qpub"));
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(read_file(tmp() / "a/b.qpub") == reference_) << "not the bundle's public key file";
  EXPECT_EQ(mode_of(tmp() / "a/b.qpub"), 0644u);
  EXPECT_FALSE(fs::exists(tmp() / "a/b.qpub.tmp"));
}

// The extension of the key's name is replaced by "qpub", or "qpub" is appended.
TEST_F(PubTest, DefaultOutputNames) {
  const std::vector<std::pair<std::string, std::string>> cases = {{"k", "k.qpub"},
                                                                  {".qkey", ".qkey.qpub"},
                                                                  {"d/k.key.bak", "d/k.key.qpub"},
                                                                  {"k.QKEY", "k.qpub"}};
  for (const auto& [key, out] : cases) {
    SCOPED_TRACE(key);
    write_file(tmp() / key, read_file(tmp() / "a/b.qkey"));
    const RunResult r = run({"pub", "-k", key});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, green("Public key written to " + out));
    EXPECT_TRUE(read_file(tmp() / out) == reference_);
  }
}

// JSON (the command's or the global flag) and the output "-" print the record and write
// nothing, --out and --armor notwithstanding.
TEST_F(PubTest, JsonAndDashPrintTheRecordInstead) {
  const std::vector<std::vector<std::string>> cases = {
      {"pub", "-k", "a/b.qkey", "--out", "-"},
      {"pub", "-k", "a/b.qkey", "--out", "-", "-q"},
      {"pub", "-k", "a/b.qkey", "--json", "--out", "x.qpub", "--armor"},
      {"--json", "pub", "-k", "a/b.qkey", "--out", "x.qpub"},
      {"pub", "-k", "a/b.qkey", "--json", "--passphrase-file", "pw.txt"},
  };
  const auto before = files();
  for (const auto& args : cases) {
    SCOPED_TRACE(args.back());
    const RunResult r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == reference_ + "\n") << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(files(), before);
  }
}

TEST_F(PubTest, QuietWritesSilently) {
  const RunResult r = run({"-q", "pub", "-k", "a/b.qkey", "--out", "quiet.qpub"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(read_file(tmp() / "quiet.qpub") == reference_);
}

// With a passphrase file the KEM secret must unwrap; the signature secret is not tried.
TEST_F(PubTest, PassphraseFileProvesTheUnlock) {
  RunResult r = run({"pub", "-k", "a/b.qkey", "--passphrase-file", "wrong.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: passphrase is incorrect\n");
  EXPECT_FALSE(fs::exists(tmp() / "a/b.qpub"));

  r = run({"pub", "-k", "a/b.qkey", "--passphrase-file", "missing.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: failed to read passphrase file: missing.txt\n");
  EXPECT_FALSE(fs::exists(tmp() / "a/b.qpub"));

  edit_key([](json& k) { k["sig_secret_encrypted"]["ciphertext"] = "AAAA"; });
  r = run({"pub", "-k", "a/b.qkey", "--passphrase-file", "pw.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, green("Public key written to a/b.qpub"));

  // Without the option nothing is checked, so a damaged KEM secret still exports.
  edit_key([](json& k) { k["kem_secret_encrypted"]["ciphertext"] = "AAAA"; });
  EXPECT_EQ(run({"pub", "-k", "a/b.qkey", "--out", "-"}).status, 0);
  EXPECT_EQ(run({"pub", "-k", "a/b.qkey", "--passphrase-file", "pw.txt"}).err,
            "error: passphrase is incorrect\n");
}

// Values are copied as stored, never recomputed (the fingerprint keeps the case of its digits);
// absent optional fields stay absent.
TEST_F(PubTest, RecordIsCopiedNotRecomputed) {
  std::string upper;
  edit_key([&](json& k) {
    upper = k["fingerprint"];
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    k["fingerprint"] = upper;
    k.erase("expires_at");
  });
  const RunResult r = run({"pub", "-k", "a/b.qkey", "--out", "-"});
  ASSERT_EQ(r.status, 0) << r.err;
  const json pub = json::parse(r.out);
  const json key = json::parse(read_file(tmp() / "a/b.qkey"));
  EXPECT_EQ(pub["fingerprint"], upper);
  EXPECT_EQ(pub["display_name"], "Bob");
  EXPECT_FALSE(pub.contains("organization"));
  EXPECT_FALSE(pub.contains("expires_at"));
  EXPECT_FALSE(pub.contains("policy_hash"));
  for (const char* field : {"suite_id", "suite_name", "subject", "key_id", "kem_public_key",
                            "sig_public_key", "key_usage", "created_at"}) {
    EXPECT_EQ(pub[field], key[field]) << field;
  }
  EXPECT_EQ(pub["type"], "qpub");
  EXPECT_EQ(pub["version"], "1.0");
}

// A path that is not a readable private key file is refused by name; nothing is written.
TEST_F(PubTest, UnloadableKeysAreRefused) {
  write_file(tmp() / "a/garbage.qkey", "not json");
  ASSERT_EQ(run({"pub", "-k", "a/b.qkey", "--out", "a/real.qpub", "-q"}).status, 0);
  const auto before = files();
  for (const std::string key : {"a/missing.qkey", "a/garbage.qkey", "a/real.qpub", "a"}) {
    SCOPED_TRACE(key);
    const RunResult r = run({"pub", "-k", key, "--out", "out.qpub"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: failed to load key: " + key + "\n");
  }
  EXPECT_EQ(files(), before);
}

TEST_F(PubTest, WriteFailureNamesTheTemporaryFile) {
  const RunResult r = run({"pub", "-k", "a/b.qkey", "--out", "nodir/x.qpub"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: failed to write temp pub file nodir/x.qpub.tmp\n");
}

// Writing the public half over the private key file itself would destroy the key.
TEST_F(PubTest, RefusesToReplaceItsOwnKeyFile) {
  const std::string key = read_file(tmp() / "a/b.qkey");
  fs::create_symlink("a/b.qkey", tmp() / "link.qkey");
  for (const std::string out : {"a/b.qkey", "./a/../a/b.qkey", "link.qkey"}) {
    SCOPED_TRACE(out);
    const RunResult r = run({"pub", "-k", "a/b.qkey", "--out", out});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "error: refusing to overwrite the private key file a/b.qkey\n");
    EXPECT_TRUE(read_file(tmp() / "a/b.qkey") == key);
  }
}

// --armor adds a public-key armored copy; an existing copy is kept with a warning unless the
// global --force is given.
TEST_F(PubTest, ArmoredCopy) {
  RunResult r = run({"pub", "-k", "a/b.qkey", "--armor"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, green("Public key written to a/b.qpub"));
  auto copy = format::armor_decode(read_file(tmp() / "a/b.qpub.asc"));
  ASSERT_TRUE(copy.ok());
  EXPECT_EQ(copy->kind, format::ArmorKind::PublicKey);
  EXPECT_TRUE(as_text(copy->bytes) == reference_);

  write_file(tmp() / "a/b.qpub.asc", "old copy");
  r = run({"pub", "-k", "a/b.qkey", "--armor"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "\x1b[33mArmored file already exists: a/b.qpub.asc\x1b[39m\n");
  EXPECT_EQ(read_file(tmp() / "a/b.qpub.asc"), "old copy");

  r = run({"pub", "-k", "a/b.qkey", "--armor", "--force"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(read_file(tmp() / "a/b.qpub.asc"), "old copy");
}

// keys public runs the same handler as pub: byte for byte the same outcome.
TEST_F(PubTest, KeysPublicIsTheSameCommand) {
  const std::vector<std::vector<std::string>> cases = {
      {"-k", "a/b.qkey"},
      {"-k", "a/b.qkey", "--out", "-"},
      {"-k", "a/b.qkey", "--passphrase-file", "wrong.txt"},
      {"-k", "a/missing.qkey"},
  };
  for (const auto& rest : cases) {
    SCOPED_TRACE(rest.back());
    std::vector<std::string> short_form = {"pub"}, long_form = {"keys", "public"};
    short_form.insert(short_form.end(), rest.begin(), rest.end());
    long_form.insert(long_form.end(), rest.begin(), rest.end());
    fs::remove(tmp() / "a/b.qpub");
    const RunResult a = run(short_form);
    const std::string written = read_file(tmp() / "a/b.qpub");
    fs::remove(tmp() / "a/b.qpub");
    const RunResult b = run(long_form);
    EXPECT_EQ(a.status, b.status);
    EXPECT_TRUE(a.out == b.out);
    EXPECT_EQ(a.err, b.err);
    EXPECT_TRUE(read_file(tmp() / "a/b.qpub") == written);
  }
}

TEST_F(PubTest, KeyIsRequired) {
  const RunResult r = run({"pub", "--out", "x.qpub"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--key <KEY>"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace quvar::testing
