// keygen through the built program: usage names, passphrase sources, failing costs and
// directories, armored copies, keys generate, and the prompts on a terminal.
#include "keygen_fixture.hpp"

namespace quvar::testing::keygen_e2e {
namespace {

// Usage names: split at commas, trimmed of Unicode white space, case ignored; unknown and
// empty names add nothing; the record lists them in canonical order.
TEST_F(KeygenTest, UsageNamesAreTrimmedAndFiltered) {
  struct Case {
    std::string usage;
    json expected;
  };
  const std::vector<Case> cases = {
      {" Sign , ,VERIFY,bogus", {"sign", "verify"}},
      {"verify,encrypt", {"encrypt", "verify"}},
      {"\u3000decrypt\u00a0,\tencrypt\u2029", {"encrypt", "decrypt"}},
      {"sign verify", json::array()},
      {"", json::array()},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string out = "u" + std::to_string(n++);
    SCOPED_TRACE(c.usage);
    ASSERT_EQ(run(keygen_pw({"-q", "-s", "x", "--out", out, "--usage", c.usage})).status, 0);
    EXPECT_EQ(load_json(out + ".qkey")["key_usage"], c.expected);
    EXPECT_EQ(load_json(out + ".qpub")["key_usage"], c.expected);
  }
}

// --random-passphrase wins over every source and always shows the generated passphrase once
// on standard error, also in quiet and JSON mode (otherwise the bundle could never be opened).
TEST_F(KeygenTest, RandomPassphraseIsShownOnceOnStandardError) {
  int n = 0;
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{},
        {"--print-random-passphrase"},
        {"--json"},
        {"--passphrase-file", "pw.txt", "--passphrase-env", "SET"}}) {
    const std::string out = "r" + std::to_string(n++);
    SCOPED_TRACE(out);
    auto args = keygen({"-q", "-s", "x", "--out", out, "--random-passphrase"});
    args.insert(args.end(), extra.begin(), extra.end());
    const RunResult r = run(args, {.env = {{"SET", "from-env"}}});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string prefix = "Generated passphrase: ";
    ASSERT_EQ(r.err.size(), prefix.size() + 64 + 1) << r.err;
    ASSERT_EQ(r.err.substr(0, prefix.size()), prefix);
    ASSERT_EQ(r.err.back(), '\n');
    const std::string passphrase = r.err.substr(prefix.size(), 64);
    EXPECT_EQ(passphrase.find_first_not_of("0123456789abcdef"), std::string::npos);
    expect_sound_bundle(out, passphrase);
  }
}

// The variable wins over the file; one given source that fails ends the command.
TEST_F(KeygenTest, PassphraseSources) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    std::string passphrase;  // the one the bundle opens with
  };
  const std::vector<Case> ok_cases = {
      {{"--passphrase-env", "KP", "--passphrase-file", "pw.txt"},
       {{"KP", " from env \n"}},
       " from env \n"},
      {{"--passphrase-env", "KP"}, {{"KP", ""}}, ""},
      {{"--passphrase-file", "crlf.txt"}, {}, " spaced\t"},
      {{"--passphrase-file", "empty.txt"}, {}, ""},
  };
  write_file(tmp() / "crlf.txt", " spaced\t\r\n\n");
  write_file(tmp() / "empty.txt", "\n\r\n");
  int n = 0;
  for (const Case& c : ok_cases) {
    const std::string out = "p" + std::to_string(n++);
    SCOPED_TRACE(out);
    auto args = keygen({"-q", "-s", "x", "--out", out});
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = run(args, {.env = c.env});
    ASSERT_EQ(r.status, 0) << r.err;
    expect_sound_bundle(out, c.passphrase);
  }

  struct Failure {
    std::vector<std::string> args;
    std::string error;
  };
  const std::vector<Failure> failures = {
      // The file exists, but the variable is the source and it is not set.
      {{"-q", "-s", "x", "--passphrase-env", "UNSET", "--passphrase-file", "pw.txt"},
       "error: env var 'UNSET' not set or not valid UTF-8\n"},
      {{"-q", "-s", "x", "--passphrase-file", "missing.txt"},
       "error: failed to read passphrase file: missing.txt\n"},
      {{"-q", "-s", "x"}, "error: no passphrase source provided\n"},
      // The subject is settled first.
      {{"-q"}, "error: --subject required in quiet mode\n"},
      {{"-q", "--passphrase-file", "pw.txt"}, "error: --subject required in quiet mode\n"},
      // Not quiet and no subject: the prompt needs a terminal on standard error.
      {{"--passphrase-file", "pw.txt"}, "error: IO error: not a terminal\n"},
  };
  const auto before = files();
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.error);
    const RunResult r = run(keygen(f.args));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, f.error);
  }
  EXPECT_EQ(files(), before);
}

// Failures after the report line: Argon2id refusing the costs, and a directory that cannot be
// made. Nothing is written.
TEST_F(KeygenTest, CostsAndDirectoriesThatFail) {
  write_file(tmp() / "afile", "");
  struct Case {
    std::vector<std::string> args;
    std::string error_prefix;
  };
  const std::vector<Case> cases = {
      {{"--kdf-memory", "64", "--kdf-time", "0", "--kdf-threads", "1"},
       "error: failed to wrap KEM secret key: cryptographic operation failed: "},
      {{"--kdf-memory", "8", "--kdf-time", "1", "--kdf-threads", "2"},
       "error: failed to wrap KEM secret key: cryptographic operation failed: "},
      {{"--kdf-memory", "64", "--kdf-time", "1", "--kdf-threads", "1", "--out-dir", "afile/sub"},
       "error: Not a directory (os error 20)\n"},
  };
  const auto before = files();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error_prefix);
    std::vector<std::string> args = {"keygen", "-s", "x", "--passphrase-file", "pw.txt"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, generating_line("PQ5", "x"));
    EXPECT_EQ(r.err.substr(0, c.error_prefix.size()), c.error_prefix) << r.err;
  }
  EXPECT_EQ(files(), before);
}

// Armored copies: the private one owner-only whatever the umask, the public one 0666 less the
// umask; an existing copy is kept with a warning unless replacing is asked for.
TEST_F(KeygenTest, ArmoredCopies) {
  const mode_t old_umask = ::umask(0);
  RunResult r = run(keygen_pw({"-q", "-s", "erin", "--armor"}));
  ::umask(old_umask);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(mode_of(tmp() / "erin.qkey.asc"), 0600u);
  EXPECT_EQ(mode_of(tmp() / "erin.qpub.asc"), 0666u);
  for (const auto& [file, kind] : {std::pair{"erin.qkey", format::ArmorKind::PrivateKey},
                                   std::pair{"erin.qpub", format::ArmorKind::PublicKey}}) {
    auto decoded = format::armor_decode(read_file(tmp() / (std::string(file) + ".asc")));
    ASSERT_TRUE(decoded.ok()) << file;
    EXPECT_EQ(decoded->kind, kind) << file;
    EXPECT_EQ(as_text(decoded->bytes), read_file(tmp() / file)) << file;
  }

  write_file(tmp() / "erin.qkey.asc", "old copy");
  fs::remove(tmp() / "erin.qpub.asc");
  fs::remove(tmp() / "erin.qkey");
  fs::remove(tmp() / "erin.qpub");
  r = run(keygen_pw({"-q", "-s", "erin", "--armor"}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "\x1b[33mArmored file already exists: ./erin.qkey.asc\x1b[39m\n");
  EXPECT_EQ(read_file(tmp() / "erin.qkey.asc"), "old copy");
  auto pub_copy = format::armor_decode(read_file(tmp() / "erin.qpub.asc"));
  ASSERT_TRUE(pub_copy.ok());
  EXPECT_TRUE(as_text(pub_copy->bytes) == read_file(tmp() / "erin.qpub")) << "not written anew";

  r = run(keygen_pw({"-q", "-s", "erin", "--armor", "--overwrite"}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  auto key_copy = format::armor_decode(read_file(tmp() / "erin.qkey.asc"));
  ASSERT_TRUE(key_copy.ok());
  EXPECT_EQ(as_text(key_copy->bytes), read_file(tmp() / "erin.qkey"));
}

// keys generate runs the same handler as keygen: the same report, files and refusals.
TEST_F(KeygenTest, KeysGenerateIsTheSameCommand) {
  auto as_keys = [](std::vector<std::string> args) {
    args[0] = "generate";
    args.insert(args.begin(), "keys");
    return args;
  };
  for (const bool long_form : {false, true}) {
    SCOPED_TRACE(long_form ? "keys generate" : "keygen");
    const std::string out = long_form ? "long" : "short";
    const auto args = keygen_pw({"-s", "x", "--out", out, "--json", "--suite", "mte-pq5"});
    RunResult r = run(long_form ? as_keys(args) : args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string head = generating_line("MTE-PQ5", "x");
    ASSERT_EQ(r.out.substr(0, head.size()), head);
    const json report = json::parse(r.out.substr(head.size()));
    EXPECT_EQ(report["qtau_path"], out + ".qtau");
    expect_sound_bundle(out, kPassphrase);

    r = run(long_form ? as_keys(args) : args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "error: file already exists: " + out + ".qkey. Use --overwrite to replace.\n");
  }
}

// ---- prompts on a terminal ----

class KeygenPromptTest : public KeygenTest {
 protected:
  TtyOptions tty(bool stdin_tty = false) const {
    return TtyOptions{{{"HOME", user_home().string()}}, tmp(), stdin_tty};
  }
};

// No subject: the line prompt on standard error asks until it gets an answer, taken as typed;
// then the new passphrase is asked twice, hidden.
TEST_F(KeygenPromptTest, SubjectAndNewPassphraseAreAsked) {
  for (const bool stdin_tty : {false, true}) {
    SCOPED_TRACE(stdin_tty ? "stdin on the terminal" : "stdin redirected");
    const std::string out = stdin_tty ? "in-tty" : "in-null";
    TtySession s(keygen({"--out", out}), tty(stdin_tty));
    ASSERT_TRUE(s.expect("Identity (email or identifier): ")) << s.transcript();
    s.type("\n");
    ASSERT_TRUE(s.expect("Identity (email or identifier): ")) << s.transcript();
    s.type(" dave@example.org \n");
    ASSERT_TRUE(s.expect("Key passphrase: ")) << s.transcript();
    s.type("s3cret words\n");
    ASSERT_TRUE(s.expect("Confirm Key passphrase: ")) << s.transcript();
    s.type("s3cret words\n");
    const RunResult r = s.finish();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("s3cret"), std::string::npos) << "passphrase echoed: " << r.err;
    EXPECT_EQ(r.out.substr(0, generating_line("PQ5", " dave@example.org ").size()),
              generating_line("PQ5", " dave@example.org "));
    EXPECT_EQ(load_json(out + ".qkey")["subject"], " dave@example.org ");
    expect_sound_bundle(out, "s3cret words");
  }
}

TEST_F(KeygenPromptTest, MismatchedConfirmationWritesNothing) {
  TtySession s(keygen({"-s", "x"}), tty());
  ASSERT_TRUE(s.expect("Key passphrase: ")) << s.transcript();
  s.type("one\n");
  ASSERT_TRUE(s.expect("Confirm Key passphrase: ")) << s.transcript();
  s.type("two\n");
  const RunResult r = s.finish();
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("error: passphrases do not match"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(files(), std::set<std::string>{});
}

// Quiet refuses to ask unless --ask-passphrase allows it; then it prints nothing but prompts.
TEST_F(KeygenPromptTest, AskPassphraseLetsQuietPrompt) {
  TtySession s(keygen({"-q", "-s", "x", "--ask-passphrase"}), tty());
  ASSERT_TRUE(s.expect("Key passphrase: ")) << s.transcript();
  s.type("pw\n");
  ASSERT_TRUE(s.expect("Confirm Key passphrase: ")) << s.transcript();
  s.type("pw\n");
  const RunResult r = s.finish();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  expect_sound_bundle("x", "pw");
}

}  // namespace
}  // namespace quvar::testing::keygen_e2e
