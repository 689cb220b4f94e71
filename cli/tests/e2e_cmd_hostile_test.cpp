// Hostile files through the built program: a key swapped into someone else's record, Argon2id
// costs that would hang the program, and text fields that carry terminal escapes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "quvar/format/tau_file.hpp"
#include "signing_fixture.hpp"
#include "support/files.hpp"

namespace quvar::testing {
namespace {

namespace fs = std::filesystem;

std::string mismatch(const std::string& file) {
  return "error: fingerprint mismatch in " + file +
         ": its keys and identity do not give the stored fingerprint (altered or swapped key?)\n";
}

// Every file in `dir`, recursively, with its contents ("<dir>" for a directory).
std::map<std::string, std::string> contents(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    out[fs::relative(e.path(), dir).string()] =
        e.is_directory() ? "<dir>" : ::quvar::testing::read_file(e.path());
  }
  return out;
}

class HostileFiles : public QuvarTest {
 protected:
  HostileFiles()
      : alice(make_bundle(tmp(), "alice", "alice@example.org")),
        bob(make_bundle(tmp(), "bob", "bob@example.org")),
        mallory(make_bundle(tmp(), "mallory", "mallory@example.org")) {
    write_file(tmp() / "note.txt", "meet at noon\n");
  }

  // Bob's records carrying Mallory's two public keys under Bob's name and fingerprint.
  format::QPubFile swapped_pub() const {
    format::QPubFile p = bob.pub;
    p.kem_public_key = mallory.pub.kem_public_key;
    p.sig_public_key = mallory.pub.sig_public_key;
    return p;
  }
  format::QKeyFile swapped_key() const {
    format::QKeyFile k = mallory.key;
    k.subject = bob.key.subject;
    k.fingerprint = bob.key.fingerprint;
    return k;
  }
  // Bob's own private key file with Mallory's KEM public key in place of his: his secrets still
  // open with his passphrase, but what he hands out would encrypt to Mallory.
  format::QKeyFile kem_swapped_key() const {
    format::QKeyFile k = bob.key;
    k.kem_public_key = mallory.key.kem_public_key;
    return k;
  }

  Bundle alice, bob, mallory;
};

TEST_F(HostileFiles, ASwappedKeyIsRefusedWhereverItWouldBeUsed) {
  ASSERT_TRUE(format::save_pub_file(tmp() / "bob-swapped.qpub", swapped_pub()));
  ASSERT_TRUE(format::write_key_file(tmp() / "bob-swapped.qkey", swapped_key()));
  save_cert(tmp() / "bob-swapped.qcert",
            make_cert(bob, swapped_pub(), now_unix() - 60, now_unix() + 3600));
  // A message to Alice signed by Mallory, and Mallory's detached signature of the note.
  ASSERT_EQ(run({"encrypt", "file", "-i", "note.txt", "-r", "alice.qpub", "-o", "signed.quvar",
                 "--sign-key", "mallory.qkey", "--sign-passphrase-file", "mallory.pass"})
                .status,
            0);
  ASSERT_EQ(run({"sign", "-k", "mallory.qkey", "-i", "note.txt", "-o", "note.qsig",
                 "--passphrase-file", "mallory.pass"})
                .status,
            0);
  // trust add makes the store before it reads anything.
  fs::create_directories(quvar_home() / "trust");
  const std::vector<std::string> before = listing(tmp());

  const struct {
    std::vector<std::string> args;
    std::string file;
  } cases[] = {
      {{"keys", "fingerprint", "bob-swapped.qpub"}, "bob-swapped.qpub"},
      {{"keys", "fingerprint", "bob-swapped.qkey", "--json"}, "bob-swapped.qkey"},
      {{"keys", "inspect", "bob-swapped.qpub"}, "bob-swapped.qpub"},
      {{"keys", "inspect", "bob-swapped.qkey"}, "bob-swapped.qkey"},
      {{"inspect", "bob-swapped.qpub"}, "bob-swapped.qpub"},
      {{"inspect", "bob-swapped.qkey", "--json"}, "bob-swapped.qkey"},
      {{"encrypt", "file", "-i", "note.txt", "-r", "bob-swapped.qpub", "-o", "out.quvar"},
       "bob-swapped.qpub"},
      {{"encrypt", "text", "--text", "hello", "-r", "bob-swapped.qpub"}, "bob-swapped.qpub"},
      {{"encrypt", "file", "-i", "note.txt", "-r", "alice.qpub", "-o", "out.quvar", "--sign-key",
        "bob-swapped.qkey", "--sign-passphrase-file", "mallory.pass"},
       "bob-swapped.qkey"},
      {{"decrypt", "file", "-i", "signed.quvar", "-k", "alice.qkey", "--passphrase-file",
        "alice.pass", "-o", "out.txt", "--verify-sender", "bob-swapped.qpub"},
       "bob-swapped.qpub"},
      {{"sign", "-k", "bob-swapped.qkey", "-i", "note.txt", "-o", "out.qsig", "--passphrase-file",
        "mallory.pass"},
       "bob-swapped.qkey"},
      {{"verify", "-i", "note.txt", "--signature", "note.qsig", "-p", "bob-swapped.qpub"},
       "bob-swapped.qpub"},
      {{"verify", "-i", "note.txt", "--signature", "note.qsig", "--cert", "bob-swapped.qcert",
        "--json"},
       "bob-swapped.qcert"},
      {{"cert", "issue", "--issuer-key", "alice.qkey", "--subject-pub", "bob-swapped.qpub",
        "--passphrase-file", "alice.pass", "--out", "out.qcert"},
       "bob-swapped.qpub"},
      {{"cert", "issue", "--issuer-key", "bob-swapped.qkey", "--self-signed", "--passphrase-file",
        "mallory.pass", "--out", "out.qcert"},
       "bob-swapped.qkey"},
      {{"trust", "add", "bob-swapped.qpub"}, "bob-swapped.qpub"},
      {{"trust", "add", "bob-swapped.qcert"}, "bob-swapped.qcert"},
      {{"tau", "generate", "-k", "bob-swapped.qkey", "-o", "out.qtau", "--passphrase-file",
        "mallory.pass"},
       "bob-swapped.qkey"},
  };
  for (const auto& c : cases) {
    const RunResult r = run(c.args);
    EXPECT_EQ(r.status, 1) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(r.out, "") << c.args[0] << " " << c.args[1];
    EXPECT_EQ(r.err, mismatch(c.file)) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(listing(tmp()), before) << c.args[0] << " " << c.args[1];
  }
}

TEST_F(HostileFiles, ASwappedKeyIsNeitherPassedOnNorStored) {
  fs::create_directories(tmp() / "forged" / "public");
  ASSERT_TRUE(format::write_key_file(tmp() / "forged" / "bob.qkey", kem_swapped_key()));
  ASSERT_TRUE(format::save_pub_file(tmp() / "forged" / "public" / "bob.qpub",
                                    format::public_key_of(kem_swapped_key())));
  // Bob's genuine files are already in place under the names the forged ones would take.
  ASSERT_EQ(run({"keys", "import", "bob.qpub"}).status, 0);
  ASSERT_EQ(run({"keys", "import", "bob.qkey"}).status, 0);
  const std::map<std::string, std::string> before = contents(tmp());

  const struct {
    std::vector<std::string> args;
    std::string file;
  } cases[] = {
      {{"keys", "public", "-k", "forged/bob.qkey"}, "forged/bob.qkey"},
      {{"keys", "public", "-k", "forged/bob.qkey", "--out", "out.qpub", "--armor"},
       "forged/bob.qkey"},
      {{"pub", "-k", "forged/bob.qkey", "--passphrase-file", "bob.pass", "--out", "out.qpub"},
       "forged/bob.qkey"},
      {{"keys", "public", "-k", "forged/bob.qkey", "--json"}, "forged/bob.qkey"},
      {{"pub", "-k", "forged/bob.qkey", "--out", "-"}, "forged/bob.qkey"},
      {{"--force", "keys", "import", "forged/public/bob.qpub"}, "forged/public/bob.qpub"},
      {{"--force", "keys", "import", "forged/bob.qkey"}, "forged/bob.qkey"},
      {{"trust", "add", "forged/public/bob.qpub"}, "forged/public/bob.qpub"},
  };
  for (const auto& c : cases) {
    std::string what;
    for (const std::string& a : c.args) what += a + " ";
    const RunResult r = run(c.args);
    EXPECT_EQ(r.status, 1) << what;
    EXPECT_EQ(r.out, "") << what;
    EXPECT_EQ(r.err, mismatch(c.file)) << what;
    EXPECT_EQ(contents(tmp()), before) << what;
  }
}

TEST_F(HostileFiles, TrustListLeavesOutEachEntryThatFailsItsChecksAndNamesIt) {
  ASSERT_EQ(run({"trust", "add", "alice.qpub"}).status, 0);
  ASSERT_EQ(run({"trust", "add", "mallory.qpub"}).status, 0);
  const fs::path store = quvar_home() / "trust";
  ASSERT_TRUE(format::save_pub_file(store / "bob.qpub", format::public_key_of(kem_swapped_key())));
  write_file(store / "broken.qpub", "{ not json");
  format::QPubFile relabelled = bob.pub;
  relabelled.type = "qkey";
  ASSERT_TRUE(format::save_pub_file(store / "relabelled.qpub", relabelled));
  fs::create_directory(store / "unreadable.qpub");

  const std::string skipped = "\x1b[33mSkipped trust store entry: ";
  std::string swapped_line = mismatch((store / "bob.qpub").string());
  swapped_line = skipped + swapped_line.substr(7, swapped_line.size() - 8) + "\x1b[39m\n";
  // Each warning is one line naming its entry; the load failures keep their cause.
  const auto check_warnings = [&](const std::string& err) {
    std::vector<std::string> lines;
    for (std::size_t at = 0, nl; (nl = err.find('\n', at)) != std::string::npos; at = nl + 1) {
      lines.push_back(err.substr(at, nl - at + 1));
    }
    EXPECT_EQ(lines.size(), 4u) << err;
    EXPECT_TRUE(err.ends_with('\n')) << err;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), swapped_line), 1) << err;
    for (const char* name : {"broken.qpub", "relabelled.qpub", "unreadable.qpub"}) {
      const std::string start = skipped + "failed to load " + (store / name).string() + ": ";
      EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                              [&](const std::string& l) {
                                return l.starts_with(start) && l.size() > start.size() + 1 &&
                                       l.ends_with("\x1b[39m\n");
                              }),
                1)
          << name << "\n"
          << err;
    }
  };

  RunResult r = run({"trust", "list"});
  EXPECT_EQ(r.status, 0);
  const std::string a = "  alice@example.org (PQ5)  FP: " + alice.key.fingerprint.substr(0, 16);
  const std::string m = "  mallory@example.org (PQ5)  FP: " + mallory.key.fingerprint.substr(0, 16);
  EXPECT_TRUE(r.out == "Trusted keys (2):\n" + a + "\n" + m + "\n" ||
              r.out == "Trusted keys (2):\n" + m + "\n" + a + "\n")
      << r.out;
  check_warnings(r.err);

  r = run({"--json", "trust", "list"});
  EXPECT_EQ(r.status, 0);
  ASSERT_TRUE(nlohmann::json::accept(r.out)) << r.out;
  std::vector<std::string> listed;
  for (const auto& e : nlohmann::json::parse(r.out)) listed.push_back(e["fingerprint"]);
  std::sort(listed.begin(), listed.end());
  std::vector<std::string> good = {alice.key.fingerprint, mallory.key.fingerprint};
  std::sort(good.begin(), good.end());
  EXPECT_EQ(listed, good);
  check_warnings(r.err);

  // The swapped entry can still be removed by the fingerprint it claims.
  const RunResult removed = run({"trust", "remove", bob.key.fingerprint.substr(0, 12)});
  EXPECT_EQ(removed.status, 0) << removed.err;
  EXPECT_FALSE(fs::exists(store / "bob.qpub"));
  EXPECT_EQ(run({"trust", "list"}).err.find("bob.qpub"), std::string::npos);
}

TEST_F(HostileFiles, AnUntouchedRecordWithUpperCaseDigitsIsStillUsed) {
  format::QPubFile upper = bob.pub;
  for (char& c : upper.fingerprint) c = static_cast<char>(std::toupper(c));
  ASSERT_TRUE(format::save_pub_file(tmp() / "bob-upper.qpub", upper));
  const RunResult r =
      run({"encrypt", "file", "-i", "note.txt", "-r", "bob-upper.qpub", "-o", "out.quvar"});
  EXPECT_EQ(r.status, 0) << r.err;
  const RunResult d = run({"decrypt", "file", "-i", "out.quvar", "-k", "bob.qkey",
                           "--passphrase-file", "bob.pass", "-o", "back.txt"});
  EXPECT_EQ(d.status, 0) << d.err;
  EXPECT_EQ(read_file(tmp() / "back.txt"), "meet at noon\n");
}

// ---- Argon2id costs ----

std::string out_of_bounds(const std::string& file, const std::string& what) {
  return "error: " + file + ": Argon2id costs out of bounds: " + what + "\n";
}

TEST_F(HostileFiles, KeyFilesWithHugeCostsAreRefusedBeforeAnyPromptOrDerivation) {
  const struct {
    const char* file;
    std::uint32_t m, t, p;
    std::string what;
  } keys[] = {
      {"slow.qkey", 256, 4294967295u, 1, "time cost 4294967295 is above the ceiling of 64"},
      {"big.qkey", 2097152, 1, 1, "memory cost 2097152 KiB is above the ceiling of 1048576 KiB"},
      {"huge.qkey", 4294967295u, 1, 1,
       "memory cost 4294967295 KiB is above the ceiling of 1048576 KiB"},
      {"lanes.qkey", 1048576, 1, 131072, "parallelism 131072 is above the ceiling of 64"},
  };
  ASSERT_EQ(
      run({"encrypt", "file", "-i", "note.txt", "-r", "alice.qpub", "-o", "to-alice.quvar"}).status,
      0);
  for (const auto& k : keys) {
    format::QKeyFile key = alice.key;
    key.kdf.memory_cost = k.m;
    key.kdf.time_cost = k.t;
    key.kdf.parallelism = k.p;
    ASSERT_TRUE(format::write_key_file(tmp() / k.file, key));
  }
  fs::create_directories(quvar_home());
  const std::vector<std::string> before = listing(tmp());
  for (const auto& k : keys) {
    const std::string f = k.file;
    const std::vector<std::vector<std::string>> commands = {
        {"keys", "unlock-test", "-k", f, "--passphrase-file", "alice.pass"},
        {"keys", "change-passphrase", "-k", f},
        {"keys", "rotate", "-k", f, "--passphrase-file", "alice.pass"},
        {"keys", "public", "-k", f, "--passphrase-file", "alice.pass", "--out", "out.qpub"},
        {"decrypt", "file", "-i", "to-alice.quvar", "-k", f, "--passphrase-file", "alice.pass",
         "-o", "out.txt"},
        {"sign", "-k", f, "-i", "note.txt", "-o", "out.qsig", "--passphrase-file", "alice.pass"},
        {"encrypt", "file", "-i", "note.txt", "-r", "bob.qpub", "-o", "out.quvar", "--sign-key", f,
         "--sign-passphrase-file", "alice.pass"},
        {"cert", "issue", "--issuer-key", f, "--self-signed", "--passphrase-file", "alice.pass",
         "--out", "out.qcert"},
        {"tau", "generate", "-k", f, "-o", "out.qtau", "--passphrase-file", "alice.pass"},
    };
    for (const auto& args : commands) {
      const RunResult r = run(args);
      EXPECT_EQ(r.status, 1) << f << ": " << args[0] << " " << args[1];
      EXPECT_EQ(r.err, out_of_bounds(f, k.what)) << f << ": " << args[0] << " " << args[1];
      EXPECT_EQ(listing(tmp()), before) << f << ": " << args[0] << " " << args[1];
    }
  }
}

TEST_F(HostileFiles, TauDataWithHugeCostsAreRefusedBeforeThePrompt) {
  const RunOptions tau_pass{.env = {{"TP", "tau words"}}};
  ASSERT_EQ(
      run({"tau", "generate", "-k", "alice.qkey", "-o", "alice.qtau", "--passphrase-env", "TP"},
          tau_pass)
          .status,
      0);
  ASSERT_EQ(run({"encrypt", "file", "-i", "note.txt", "-r", "alice.qpub", "-o", "mte.quvar",
                 "--suite", "mte-pq5", "--tau", "alice.qtau", "--tau-passphrase-env", "TP"},
                tau_pass)
                .status,
            0);
  format::QTauFile slow = *format::load_tau_file(tmp() / "alice.qtau");
  slow.kdf.time_cost = 4294967295u;
  ASSERT_TRUE(format::save_tau_file(tmp() / "slow.qtau", slow));
  const std::vector<std::string> before = listing(tmp());
  const std::string err =
      out_of_bounds("slow.qtau", "time cost 4294967295 is above the ceiling of 64");

  RunResult r = run({"encrypt", "file", "-i", "note.txt", "-r", "alice.qpub", "-o", "out.quvar",
                     "--suite", "mte-pq5", "--tau", "slow.qtau", "--tau-passphrase-env", "TP"},
                    tau_pass);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, err);
  r = run({"decrypt", "file", "-i", "mte.quvar", "-k", "alice.qkey", "--passphrase-file",
           "alice.pass", "--tau", "slow.qtau", "-o", "out.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, err);
  EXPECT_EQ(listing(tmp()), before);
}

TEST_F(HostileFiles, KeyGenerationRefusesCostsAboveTheCeilingsInTheSameWords) {
  const struct {
    std::vector<std::string> option;
    std::string what;
  } cases[] = {
      {{"--kdf-memory", "1048577"}, "memory cost 1048577 KiB is above the ceiling of 1048576 KiB"},
      {{"--kdf-time", "65"}, "time cost 65 is above the ceiling of 64"},
      {{"--kdf-threads", "65"}, "parallelism 65 is above the ceiling of 64"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {
        "keys",       "generate", "--subject", "carol@example.org", "--passphrase-file",
        "alice.pass", "--out",    "carol"};
    args.insert(args.end(), c.option.begin(), c.option.end());
    const RunResult r = run(args);
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.err, "error: Argon2id costs out of bounds: " + c.what + "\n");
    EXPECT_FALSE(fs::exists(tmp() / "carol.qkey"));
  }
}

// ---- control characters in text fields ----

const std::string kTitle = "\x1b]0;PWNED\x07";
const std::string kTitleShown = "\\u{1b}]0;PWNED\\u{7}";

// Whether the text holds a control character other than tab, line feed and the program's own
// SGR colour sequences (ESC [ digits ; m).
bool has_foreign_control(const std::string& text) {
  const std::string stripped = std::regex_replace(text, std::regex("\x1b\\[[0-9;]*m"), "");
  for (std::size_t i = 0; i < stripped.size(); ++i) {
    const auto c = static_cast<unsigned char>(stripped[i]);
    if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7f) return true;
    if (c == 0xc2 && i + 1 < stripped.size() &&
        (static_cast<unsigned char>(stripped[i + 1]) & 0xe0) == 0x80)
      return true;
  }
  return false;
}

TEST_F(HostileFiles, ControlCharactersFromFilesAreShownNotObeyed) {
  const Bundle evil = make_bundle(tmp(), "evil", kTitle);
  ASSERT_EQ(run({"encrypt", "file", "-i", "note.txt", "-r", "alice.qpub", "-o", "signed.quvar",
                 "--sign-key", "evil.qkey", "--sign-passphrase-file", "evil.pass"})
                .status,
            0);
  save_cert(tmp() / "evil.qcert", make_cert(evil, evil.pub, now_unix() - 60, now_unix() + 3600));
  write_file(tmp() / "label.asc",
             "-----BEGIN QUVAR " + kTitle + "-----\nAAAA\n-----END QUVAR " + kTitle + "-----\n");

  const struct {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"keys", "inspect", "evil.qpub"}, 0},
      {{"keys", "inspect", "evil.qkey"}, 0},
      {{"inspect", "evil.qpub"}, 0},
      {{"cert", "inspect", "evil.qcert"}, 0},
      {{"trust", "add", "evil.qpub"}, 0},
      {{"trust", "add", "evil.qcert"}, 0},
      {{"trust", "list"}, 0},
      {{"keys", "import", "evil.qkey"}, 0},
      {{"decrypt", "file", "-i", "signed.quvar", "-k", "alice.qkey", "--passphrase-file",
        "alice.pass", "-o", "out.txt", "--verify-sender", "evil.qpub"},
       0},
      {{"dearmor", "label.asc", "-o", "out.bin"}, 1},
  };
  for (const auto& c : cases) {
    const RunResult r = run(c.args);
    const std::string what = c.args[0] + " " + c.args[1];
    EXPECT_EQ(r.status, c.status) << what << ": " << r.err;
    EXPECT_NE((r.out + r.err).find(kTitleShown), std::string::npos) << what;
    EXPECT_FALSE(has_foreign_control(r.out)) << what;
    EXPECT_FALSE(has_foreign_control(r.err)) << what;
  }

  // JSON keeps the exact value.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"keys", "inspect", "evil.qpub", "--json"},
        {"--json", "trust", "list"}}) {
    const RunResult r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j.is_array() ? j[0]["subject"] : j["subject"], kTitle);
  }
}

}  // namespace
}  // namespace quvar::testing
