// Record files handed over the ways shells and scripts hand them: process substitution (a
// pipe named /dev/fd/N), standard input as /dev/stdin, a named pipe, /dev/null for "nothing".
// Each line runs through bash as a user would type it.
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "signing_fixture.hpp"

namespace quvar::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class RecordSources : public QuvarTest {
 protected:
  // The bundles are made in the member initialisers, so alice.qkey, alice.qpub and alice.pass, and
  // the same three for mte, exist in tmp() before any test body runs. note.txt is the plaintext
  // and the signed input that every case below shares.
  RecordSources()
      : alice(make_bundle(tmp(), "alice", "alice@example.org")),
        mte(make_bundle(tmp(), "mte", "mte@example.org", crypto::SuiteId::MtePq5)) {
    write_file(tmp() / "note.txt", "meet at noon\n");
  }

  // `line` run by bash -o pipefail in tmp(), "$Q" being the program; no terminal to fall back on.
  RunResult shell(const std::string& line) const {
    // Only HOME, Q and TP reach the child. The τ case reads its passphrase through
    // --tau-passphrase-env TP, and lines write "$Q" quoted so a program path with spaces stays one
    // word.
    ChildOptions o;
    o.env = {{"HOME", user_home().string()}, {"Q", quvar_binary()}, {"TP", "correct horse"}};
    o.cwd = tmp();
    // With no terminal and standard input from /dev/null, a command that falls back to prompting
    // fails at once instead of hanging until the timeout.
    o.session = Session::NoTerminal;
    o.stdin_from = Stdin::Null;
    o.timeout = 60s;
    // With pipefail, a pipeline such as printf | encrypt | decrypt reports the status of its
    // rightmost failing command, not only that of the last one.
    const ChildRun r = run_program("/bin/bash", {"-o", "pipefail", "-c", line}, o);
    // A timeout is recorded as a failure, but the partial result is still returned so the caller's
    // checks can print what came out.
    EXPECT_FALSE(r.timed_out) << line;
    return r.result;
  }

  Bundle alice;
  Bundle mte;
};

// Each case is one bash line whose status must be 0 and whose standard output must contain the
// expected text. Only the record under test comes through a pipe or a device; the reference
// records are built from regular files first.
TEST_F(RecordSources, EveryRecordKindCanComeThroughAPipe) {
  // What the pipes are compared with, made from regular files.
  ASSERT_EQ(run({"encrypt", "file", "-i", "note.txt", "-r", "alice.qpub", "-o", "to-alice.quvar"})
                .status,
            0);
  // note.qsig is the signature that the signature and certificate cases read back through pipes.
  ASSERT_EQ(run({"sign", "-k", "alice.qkey", "-i", "note.txt", "-o", "note.qsig",
                 "--passphrase-file", "alice.pass"})
                .status,
            0);
  // mte.qtau is the τ datum for the MTE-PQ5 case, which is encrypted under the passphrase in TP.
  ASSERT_EQ(run({"tau", "generate", "-k", "mte.qkey", "-o", "mte.qtau", "--passphrase-file",
                 "mte.pass"})
                .status,
            0);

  const struct {
    const char* what;
    std::string line;
    // The text is searched for, not compared whole, because lines that chain several commands with
    // && add up their reports.
    std::string out;  // found in standard output
  } cases[] = {
      {"a passphrase file for decrypt text",
       "\"$Q\" decrypt text -k alice.qkey -i to-alice.quvar --passphrase-file <(cat alice.pass)",
       "meet at noon"},
      {"a passphrase file for sign",
       "\"$Q\" sign -k alice.qkey -i note.txt -o piped.qsig --passphrase-file <(cat alice.pass) "
       "&& \"$Q\" verify -i note.txt --signature piped.qsig -p alice.qpub",
       "Signature is VALID."},
      {"a passphrase file for keygen, then one from standard input fed by a pipe",
       "\"$Q\" keys generate -s carol@example.org --out carol --kdf-memory 64 --kdf-time 1 "
       "--kdf-threads 1 --no-cert -q --passphrase-file <(printf 'carol pw\\n') "
       "&& printf 'carol pw\\n' | \"$Q\" keys unlock-test -k carol.qkey --passphrase-file "
       "/dev/stdin",
       "Passphrase is correct."},
      {"a passphrase from a here-string",
       "\"$Q\" keys unlock-test -k alice.qkey --passphrase-file /dev/stdin <<< 'correct horse'",
       "Passphrase is correct."},
      {"a signing passphrase file",
       "\"$Q\" encrypt text -r alice.qpub -t signed -o signed.quvar --sign-key alice.qkey "
       "--sign-passphrase-file <(cat alice.pass) && \"$Q\" decrypt text -k alice.qkey "
       "-i signed.quvar --passphrase-file alice.pass --verify-sender <(cat alice.qpub) "
       "--require-signature",
       "signed"},
      {"a public key",
       "\"$Q\" encrypt text -r <(cat alice.qpub) -t piped -o piped.quvar "
       "&& \"$Q\" decrypt text -k alice.qkey -i piped.quvar --passphrase-file alice.pass",
       "piped"},
      {"a private key",
       "\"$Q\" decrypt text -k <(cat alice.qkey) -i to-alice.quvar --passphrase-file alice.pass",
       "meet at noon"},
      {"keys on both ends of a stream pipeline",
       "printf 'streamed' | \"$Q\" encrypt stream -r <(cat alice.qpub) "
       "| \"$Q\" decrypt stream -k <(cat alice.qkey) --passphrase-file <(cat alice.pass)",
       "streamed"},
      {"a signature", "\"$Q\" verify -i note.txt --signature <(cat note.qsig) -p alice.qpub",
       "Signature is VALID."},
      {"a signature on standard input",
       "cat note.qsig | \"$Q\" verify -i note.txt --signature /dev/stdin -p <(cat alice.qpub)",
       "Signature is VALID."},
      {"a certificate",
       "\"$Q\" cert issue --issuer-key <(cat alice.qkey) --self-signed "
       "--passphrase-file <(cat alice.pass) --out alice.qcert -q "
       "&& \"$Q\" cert verify <(cat alice.qcert) && \"$Q\" trust verify <(cat alice.qcert) "
       "&& \"$Q\" verify -i note.txt --signature note.qsig --cert <(cat alice.qcert)",
       "Signature is VALID."},
      {"a τ datum",
       "\"$Q\" encrypt text -r mte.qpub --suite mte-pq5 --tau <(cat mte.qtau) "
       "--tau-passphrase-env TP -t hi -o mte.quvar && \"$Q\" tau inspect --json <(cat mte.qtau)",
       "\"key_fingerprint\": \"" + mte.key.fingerprint + "\""},
      {"the private key that keys public reads",
       "\"$Q\" keys public -k <(cat alice.qkey) --out again.qpub -q && cmp alice.qpub again.qpub "
       "&& echo same",
       "same"},
  };
  for (const auto& c : cases) {
    // Every case runs in the same tmp(), so files written by one line (piped.qsig, signed.quvar,
    // carol.qkey and so on) stay there for the cases after it.
    const RunResult r = shell(c.line);
    EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << c.what << ": " << r.out;
  }
}

// The configuration arrives only through process substitution. The mock provider it names is
// refused, which could not happen if the pipe had been skipped or read as empty.
TEST_F(RecordSources, AConfigurationThroughAPipeIsRead) {
  // The mock provider is refused: proof that the piped text was read, not skipped.
  const RunResult r = shell(
      "\"$Q\" --config <(printf '[defaults]\\nprovider = \"mock\"\\n') encrypt text "
      "-r alice.qpub -t hi -o m.quvar");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: mock provider requested but --insecure-allow-mock was not set\n");
  // The refusal comes before anything is written, so no partial m.quvar is left behind.
  EXPECT_FALSE(fs::exists(tmp() / "m.quvar"));
}

// /dev/null as the configuration is taken in three ways: the --config option, the QUVAR_CONFIG
// variable, and the default config.toml in the program's home made a link to /dev/null. All three
// must behave as if no configuration existed.
TEST_F(RecordSources, DevNullAsTheConfigurationIsTheDefaults) {
  // The home directory may not exist yet, and the link cannot be created inside a missing
  // directory.
  fs::create_directories(quvar_home());
  fs::create_symlink("/dev/null", quvar_home() / "config.toml");
  for (const std::string& line : {
           std::string("\"$Q\" --config /dev/null trust list"),
           std::string("QUVAR_CONFIG=/dev/null \"$Q\" trust list"),
           std::string("\"$Q\" trust list"),  // the home's config.toml, a link to /dev/null
       }) {
    const RunResult r = shell(line);
    EXPECT_EQ(r.status, 0) << line << ": " << r.err;
    // The whole output is compared, so any warning about an empty or unreadable configuration
    // printed to stdout would fail the check.
    EXPECT_EQ(r.out, "Trust store is empty.\n") << line;
  }
  // Encrypting also succeeds with /dev/null, so the default provider that an empty configuration
  // leaves in place is not the refused mock one.
  const RunResult enc =
      shell("\"$Q\" --config /dev/null encrypt text -r alice.qpub -t hi -o m.quvar -q");
  EXPECT_EQ(enc.status, 0) << enc.err;
  EXPECT_TRUE(fs::exists(tmp() / "m.quvar"));
}

// The same three commands run against an empty regular file and against /dev/null. Both must fail
// with the same status and the same error text, apart from the path each one names.
TEST_F(RecordSources, EmptySourcesGetTheErrorsOfEmptyFiles) {
  write_file(tmp() / "empty", "");
  const struct {
    std::string regular;  // with the empty regular file
    std::string device;   // the same with /dev/null
  } cases[] = {
      {"\"$Q\" encrypt text -r empty -t hi", "\"$Q\" encrypt text -r /dev/null -t hi"},
      {"\"$Q\" keys unlock-test -k alice.qkey --passphrase-file empty",
       "\"$Q\" keys unlock-test -k alice.qkey --passphrase-file /dev/null"},
      {"\"$Q\" verify -i note.txt --signature empty -p alice.qpub",
       "\"$Q\" verify -i note.txt --signature /dev/null -p alice.qpub"},
  };
  for (const auto& c : cases) {
    const RunResult regular = shell(c.regular);
    const RunResult device = shell(c.device);
    EXPECT_NE(regular.status, 0) << c.regular;
    EXPECT_EQ(device.status, regular.status) << c.device;
    // Every occurrence of "empty" in the regular file's error is swapped for "/dev/null". For
    // example, "... empty\n" becomes "... /dev/null\n". The loop ends because the replacement
    // contains no "empty".
    std::string expected = regular.err;
    for (std::size_t at; (at = expected.find("empty")) != std::string::npos;)
      expected.replace(at, 5, "/dev/null");
    EXPECT_EQ(device.err, expected) << c.device;
  }
}

// The FIFO is created with mode 0600 before the program runs. Opening it for reading blocks until
// a writer opens the other end.
TEST_F(RecordSources, ANamedPipeIsWaitedForUntilItsWriterComes) {
  ASSERT_EQ(::mkfifo((tmp() / "pass.fifo").c_str(), 0600), 0);
  // The writer opens the pipe only after the program has started, then waits before writing;
  // it gives up after a while should the program never open the pipe.
  const RunResult r = shell(
      "timeout 60 sh -c 'sleep 0.3; exec >pass.fifo; sleep 0.3; cat alice.pass' >/dev/null & "
      "\"$Q\" keys unlock-test -k alice.qkey --passphrase-file pass.fifo");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Passphrase is correct."), std::string::npos) << r.out;
}

}  // namespace
}  // namespace quvar::testing
