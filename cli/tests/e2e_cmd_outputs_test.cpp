// Every command that writes a file, as a user with a full disk, a killed process, a link at the
// output's name or a file of their own beside it would meet it: the old output survives whole,
// nothing of ours is left behind, nothing of theirs is touched, and an output that is one of
// the command's own inputs is refused before anything happens.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "signing_fixture.hpp"
#include "support/file_size_limit.hpp"
#include "support/quvar_fixture.hpp"

namespace quvar::testing {
namespace {

namespace fs = std::filesystem;
using Then = ScopedFileSizeLimit::Then;

class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t m) : old_(::umask(m)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

// Every file under a directory with its bytes and permission bits (links as "-> target").
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string name = fs::relative(it->path(), dir).string();
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    if (S_ISLNK(st.st_mode)) {
      files[name] = "-> " + fs::read_symlink(it->path()).string();
    } else if (S_ISREG(st.st_mode)) {
      files[name] = std::to_string(st.st_mode & 07777) + ":" + read_file(it->path());
    }
  }
  return files;
}

// What differs between two snapshots, for a readable failure.
std::string difference(const std::map<std::string, std::string>& before,
                       const std::map<std::string, std::string>& after) {
  std::string d;
  for (const auto& [name, body] : after) {
    auto it = before.find(name);
    if (it == before.end()) d += " new:" + name;
    else if (it->second != body) d += " changed:" + name;
  }
  for (const auto& [name, body] : before)
    if (!after.count(name)) d += " gone:" + name;
  return d;
}

class OutputsTest : public QuvarTest {
 protected:
  OutputsTest() {
    alice_ = make_bundle(tmp(), "alice", "alice@example.org");
    std::string notes;
    for (int i = 0; i < 2000; ++i) notes += "line " + std::to_string(i) + " of the notes\n";
    write_file(tmp() / "notes.txt", notes);
    expect_ok(run({"encrypt", "file", "-r", "alice.qpub", "-i", "notes.txt", "-o", "notes.quvar"}));
    expect_ok(run({"encrypt", "text", "-r", "alice.qpub", "--text", notes, "--out", "text.quvar"}));
    expect_ok(run({"armor", "notes.txt"}));
  }

  static void expect_ok(const RunResult& r) { ASSERT_EQ(r.status, 0) << r.err; }

  Bundle alice_;
};

// A command writing one file, `out` (relative to the working directory), that replaces an
// existing one when it succeeds.
struct Writer {
  const char* name;
  std::vector<std::string> args;
  std::string out;
  std::string full_disk;  // the error line a failing write gives
};

const std::vector<Writer>& writers() {
  static const std::vector<Writer> w = {
      {"encrypt file",
       {"encrypt", "file", "-r", "alice.qpub", "-i", "notes.txt", "-o", "out.quvar", "--force"},
       "out.quvar",
       "failed to write temp file out.quvar.tmp"},
      {"encrypt text",
       {"--force", "encrypt", "text", "-r", "alice.qpub", "--text", "some words", "--out",
        "out.quvar"},
       "out.quvar",
       "failed to write temp file out.quvar.tmp"},
      {"decrypt file",
       {"decrypt", "file", "-k", "alice.qkey", "-i", "notes.quvar", "-o", "out.txt", "--force",
        "--passphrase-file", "alice.pass"},
       "out.txt",
       "failed to write temp file out.txt.tmp"},
      {"decrypt text",
       {"--force", "decrypt", "text", "-k", "alice.qkey", "-i", "text.quvar", "--out", "out.txt",
        "--passphrase-file", "alice.pass", "--allow-unsigned"},
       "out.txt",
       "failed to write temp file out.txt.tmp"},
      {"sign",
       {"sign", "-k", "alice.qkey", "-i", "notes.txt", "-o", "out.qsig", "--passphrase-file",
        "alice.pass"},
       "out.qsig",
       "File too large (os error 27)"},
      {"armor", {"armor", "notes.txt", "-o", "out.asc"}, "out.asc", "failed to write out.asc"},
      {"dearmor",
       {"dearmor", "notes.txt.asc", "-o", "out.txt"},
       "out.txt",
       "failed to write out.txt"},
      {"keys public",
       {"keys", "public", "-k", "alice.qkey", "--out", "out.qpub"},
       "out.qpub",
       "failed to write temp pub file out.qpub.tmp"},
      {"keys rotate",
       {"--force", "keys", "rotate", "-k", "alice.qkey", "--out", "out.qkey", "--passphrase-file",
        "alice.pass"},
       "out.qkey",
       "failed to write temp key file out.qkey.tmp"},
      {"tau generate",
       {"tau", "generate", "-k", "alice.qkey", "-o", "out.qtau", "--overwrite",
        "--passphrase-file", "alice.pass"},
       "out.qtau",
       "failed to write temp file out.qtau.tmp"},
      {"cert issue",
       {"cert", "issue", "--issuer-key", "alice.qkey", "--self-signed", "--out", "out.qcert",
        "--passphrase-file", "alice.pass"},
       "out.qcert",
       "failed to save cert to out.qcert"},
  };
  return w;
}

// The old output is there, and so is a file of the user's at the name temporaries used to get.
void plant(const fs::path& dir, const Writer& w) {
  ::quvar::testing::write_file(dir / w.out, "the old output");
  ::quvar::testing::write_file(dir / (w.out + ".tmp"), "the user's own notes");
}

TEST_F(OutputsTest, AFullDiskLeavesTheOldOutputAndNothingElse) {
  for (const Writer& w : writers()) {
    SCOPED_TRACE(w.name);
    plant(tmp(), w);
    const auto before = snapshot(tmp());
    RunResult r;
    {
      ScopedFileSizeLimit full(16, Then::Fail);
      r = run(w.args);
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "error: " + w.full_disk + "\n");
    EXPECT_EQ(difference(before, snapshot(tmp())), "");
  }
}

TEST_F(OutputsTest, AKillInTheMiddleOfTheWriteLeavesTheOldOutputAndNothingElse) {
  for (const Writer& w : writers()) {
    SCOPED_TRACE(w.name);
    plant(tmp(), w);
    const auto before = snapshot(tmp());
    RunResult r;
    {
      ScopedFileSizeLimit killed(16, Then::Kill);
      r = run(w.args);
    }
    EXPECT_EQ(r.status, 128 + SIGXFSZ);
    EXPECT_EQ(difference(before, snapshot(tmp())), "");
  }
}

TEST_F(OutputsTest, ALinkAtTheOutputIsReplacedAndWhatItPointsToIsKept) {
  for (const Writer& w : writers()) {
    SCOPED_TRACE(w.name);
    write_file(tmp() / "victim", "precious");
    ::chmod((tmp() / "victim").c_str(), 0640);
    fs::remove(tmp() / w.out);
    fs::create_symlink("victim", tmp() / w.out);
    const RunResult r = run(w.args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(tmp() / w.out)));
    EXPECT_NE(read_file(tmp() / w.out), "precious");
    EXPECT_EQ(read_file(tmp() / "victim"), "precious");
    EXPECT_EQ(mode_of(tmp() / "victim"), 0640u);
  }
}

TEST_F(OutputsTest, SecretOutputsAreOwnerOnlyWhateverTheUmask) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string out;
    unsigned mode;
  };
  expect_ok(run({"armor", "alice.qkey", "-o", "key.asc"}));
  expect_ok(run({"armor", "alice.qkey", "-o", "key.txt"}));  // still the private-key label
  write_file(tmp() / "k", read_file(tmp() / "alice.qkey"));
  expect_ok(run({"armor", "k", "-o", "message.asc"}));  // a key under the message label
  const Case cases[] = {
      {"dearmored private key", {"dearmor", "key.asc", "-o", "back.qkey"}, "back.qkey", 0600},
      {"dearmored under another name", {"dearmor", "key.txt", "-o", "back"}, "back", 0600},
      {"dearmored to a key name", {"dearmor", "message.asc", "-o", "k2.qkey"}, "k2.qkey", 0600},
      {"dearmored message", {"dearmor", "notes.txt.asc", "-o", "n.txt"}, "n.txt", 0666},
      {"armored private key", {"armor", "alice.qkey", "-o", "a.asc"}, "a.asc", 0600},
      {"decrypted plaintext",
       {"decrypt", "file", "-k", "alice.qkey", "-i", "notes.quvar", "-o", "p.txt",
        "--passphrase-file", "alice.pass", "--force"},
       "p.txt",
       0666},
  };
  ScopedUmask open_umask(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Replacing a wider file narrows it too.
    write_file(tmp() / c.out, "old");
    ::chmod((tmp() / c.out).c_str(), 0666);
    const RunResult r = run(c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(mode_of(tmp() / c.out), c.mode);
  }
  EXPECT_EQ(read_file(tmp() / "back.qkey"), read_file(tmp() / "alice.qkey"));
}

// An output that names one of the command's inputs (also through a link or a second hard
// link) is refused before anything is read or written, whatever --force says.
TEST_F(OutputsTest, AnOutputThatIsAnInputIsRefused) {
  write_file(tmp() / "pass2", "correct horse\n");
  write_file(tmp() / "alice.qtau", "a datum, refused before it is read");
  fs::create_hard_link(tmp() / "notes.txt", tmp() / "hardlink.txt");
  fs::create_symlink("alice.qkey", tmp() / "key-link.qkey");
  expect_ok(run({"trust", "add", "alice.qpub"}));
  const std::string trusted = (quvar_home() / "trust" / "alice.qpub").string();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {"encrypt file onto its input",
       {"encrypt", "file", "-r", "alice.qpub", "-i", "notes.txt", "-o", "notes.txt", "--force"},
       "output file is the same as the input: notes.txt"},
      {"encrypt file onto a hard link of its input",
       {"encrypt", "file", "-r", "alice.qpub", "-i", "notes.txt", "-o", "hardlink.txt",
        "--force"},
       "output file is the same as the input: hardlink.txt"},
      {"encrypt file onto the recipient key",
       {"encrypt", "file", "-r", "alice.qpub", "-i", "notes.txt", "-o", "alice.qpub", "--force"},
       "output file is the same as the input: alice.qpub"},
      {"encrypt file onto the signing key",
       {"encrypt", "file", "-r", "alice.qpub", "-i", "notes.txt", "-o", "key-link.qkey",
        "--force", "--sign-key", "alice.qkey", "--sign-passphrase-file", "pass2"},
       "refusing to overwrite the private key file alice.qkey"},
      {"encrypt text onto the recipient key",
       {"--force", "encrypt", "text", "-r", "alice.qpub", "--text", "x", "--out", "alice.qpub"},
       "output file is the same as the input: alice.qpub"},
      {"decrypt file onto its input",
       {"decrypt", "file", "-k", "alice.qkey", "-i", "notes.quvar", "-o", "notes.quvar",
        "--force", "--passphrase-file", "alice.pass"},
       "output file is the same as the input: notes.quvar"},
      {"decrypt file onto the sender's key",
       {"decrypt", "file", "-k", "alice.qkey", "-i", "notes.quvar", "-o", "alice.qpub",
        "--force", "--passphrase-file", "alice.pass", "--verify-sender", "alice.qpub"},
       "output file is the same as the input: alice.qpub"},
      {"decrypt text onto its tau datum",
       {"decrypt", "text", "-k", "alice.qkey", "--input", "notes.quvar", "--out", "alice.qtau",
        "--passphrase-file", "alice.pass", "--tau", "alice.qtau"},
       "output file is the same as the input: alice.qtau"},
      {"decrypt text onto its key",
       {"open", "-k", "alice.qkey", "--input", "notes.quvar", "--out", "key-link.qkey",
        "--passphrase-file", "alice.pass"},
       "refusing to overwrite the private key file alice.qkey"},
      {"armor onto its input", {"armor", "notes.txt", "-o", "notes.txt"},
       "output file is the same as the input: notes.txt"},
      {"dearmor onto its input", {"dearmor", "notes.txt.asc", "-o", "notes.txt.asc"},
       "output file is the same as the input: notes.txt.asc"},
      {"sign onto its input",
       {"sign", "-k", "alice.qkey", "-i", "notes.txt", "-o", "notes.txt", "--passphrase-file",
        "alice.pass"},
       "output file is the same as the input: notes.txt"},
      {"sign onto its passphrase file",
       {"sign", "-k", "alice.qkey", "-i", "notes.txt", "-o", "pass2", "--passphrase-file",
        "pass2"},
       "output file is the same as the input: pass2"},
      {"tau generate onto the key",
       {"tau", "generate", "-k", "alice.qkey", "-o", "alice.qkey", "--overwrite",
        "--passphrase-file", "alice.pass"},
       "refusing to overwrite the private key file alice.qkey"},
      {"rotate onto the old key",
       {"--force", "keys", "rotate", "-k", "alice.qkey", "--out", "key-link.qkey",
        "--passphrase-file", "alice.pass"},
       "refusing to overwrite the private key file alice.qkey"},
      {"cert issue onto the subject key",
       {"cert", "issue", "--issuer-key", "alice.qkey", "--subject-pub", "alice.qpub", "--out",
        "alice.qpub", "--passphrase-file", "alice.pass"},
       "output file is the same as the input: alice.qpub"},
      {"trust add of the stored entry", {"trust", "add", trusted},
       "output file is the same as the input: " + trusted},
  };
  const auto before = snapshot(tmp());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: " + c.error + "\n");
  }
  EXPECT_EQ(difference(before, snapshot(tmp())), "");
}

// The configuration file and init's backup of it, replaced as a whole in the home directory.
TEST_F(OutputsTest, AFailedConfigurationWriteKeepsTheOldSettings) {
  expect_ok(run({"init"}));
  expect_ok(run({"config", "set", "defaults.armor", "true"}));
  const fs::path config = quvar_home() / "config.toml";
  EXPECT_EQ(mode_of(config), 0600u);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string full_disk;
  };
  const Case cases[] = {
      {"config set", {"config", "set", "defaults.suite", "pq3"}, "failed to save config"},
      {"init --force", {"init", "--force"}, "File too large (os error 27)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = snapshot(quvar_home());
    for (Then then : {Then::Fail, Then::Kill}) {
      RunResult r;
      {
        ScopedFileSizeLimit limit(16, then);
        r = run(c.args);
      }
      if (then == Then::Fail) {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "error: " + c.full_disk + "\n");
      } else {
        EXPECT_EQ(r.status, 128 + SIGXFSZ);
      }
      EXPECT_EQ(difference(before, snapshot(quvar_home())), "");
    }
  }
  const RunResult shown = run({"config", "get", "defaults.armor"});
  EXPECT_EQ(shown.out, "true\n");
}

// ---- key bundles ----

class BundleTest : public OutputsTest {
 protected:
  std::vector<std::string> keygen(std::vector<std::string> extra) const {
    std::vector<std::string> args = {"-q",         "keys",    "generate",     "-s",
                                     "bob",        "--out",   "bob",          "--overwrite",
                                     "--passphrase-file",     "alice.pass",   "--kdf-memory",
                                     "256",        "--kdf-time", "1",         "--kdf-threads",
                                     "1"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
};

// With --overwrite every file of the bundle is written and flushed before the first one is
// replaced: a full disk or a kill while writing leaves the old bundle exactly as it was.
TEST_F(BundleTest, AFailedOverwriteLeavesTheOldBundleWhole) {
  for (const char* suite : {"pq5", "mte-pq5"}) {
    SCOPED_TRACE(suite);
    expect_ok(run(keygen({"--suite", suite})));
    const auto before = snapshot(tmp());
    ASSERT_TRUE(before.count("bob.qkey") && before.count("bob.qpub"));
    struct Case {
      Then then;
      int status;
      std::string err;
    };
    for (const Case& c : {Case{Then::Fail, 1, "error: failed to write temp key file bob.qkey.tmp\n"},
                          Case{Then::Kill, 128 + SIGXFSZ, ""}}) {
      RunResult r;
      {
        ScopedFileSizeLimit limit(1000, c.then);
        r = run(keygen({"--suite", suite}));
      }
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.err, c.err);
      EXPECT_EQ(difference(before, snapshot(tmp())), "");
    }
    // Without the limit the whole bundle is replaced, and it fits together.
    expect_ok(run(keygen({"--suite", suite})));
    const auto after = snapshot(tmp());
    EXPECT_NE(after.at("bob.qkey"), before.at("bob.qkey"));
    EXPECT_NE(after.at("bob.qpub"), before.at("bob.qpub"));
    auto key = format::load_key_file(tmp() / "bob.qkey");
    auto pub = format::load_pub_file(tmp() / "bob.qpub");
    ASSERT_TRUE(key.ok() && pub.ok());
    EXPECT_EQ(*pub, format::public_key_of(*key));
  }
}

// A τ datum already in the way is refused before any file of the new bundle is written.
TEST_F(BundleTest, AnExistingTauDatumIsRefusedBeforeAnythingIsWritten) {
  write_file(tmp() / "carol.qtau", "someone's datum");
  const auto before = snapshot(tmp());
  const RunResult r = run({"-q", "keys", "generate", "-s", "carol", "--suite", "mte-pq5",
                           "--passphrase-file", "alice.pass", "--kdf-memory", "256",
                           "--kdf-time", "1", "--kdf-threads", "1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: file already exists: ./carol.qtau. Use --overwrite to replace.\n");
  EXPECT_EQ(difference(before, snapshot(tmp())), "");
}

// ---- man pages ----

TEST_F(OutputsTest, AManPageThatCannotBeWrittenLeavesNoPartOfIt) {
  fs::create_directory(tmp() / "pages");
  write_file(tmp() / "pages" / "quvar.1", "the old page");
  const auto before = snapshot(tmp());
  for (Then then : {Then::Fail, Then::Kill}) {
    RunResult r;
    {
      ScopedFileSizeLimit limit(16, then);
      r = run({"man", "--out", "pages"});
    }
    if (then == Then::Fail) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "error: failed to render man page to pages/quvar.1\n");
    } else {
      EXPECT_EQ(r.status, 128 + SIGXFSZ);
    }
    EXPECT_EQ(difference(before, snapshot(tmp())), "");
  }
}

}  // namespace
}  // namespace quvar::testing
