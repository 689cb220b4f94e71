// decrypt through the built program with passphrases asked on the terminal and τ datum files,
// on what keygen and encrypt made, and failing before or after the plaintext.
#include "decrypt_fixture.hpp"

namespace quvar::cli::decrypt_e2e {
namespace {

// ---------------------------------------------------------------------------------------------
// Passphrases from the terminal, and τ datum files for MTE-PQ5.

TEST_F(DecryptCommand, UnusableKeyPassphraseSourcesFallBackToTheTerminal) {
  const Bundle alice = make_bundle("alice");
  put("m.quvar", seal(alice, "typed"));
  // Each run tries a different source: a missing passphrase file, an unset environment variable,
  // and no source at all. Each one falls back to prompting on the terminal.
  for (const std::vector<std::string>& source :
       {std::vector<std::string>{"--passphrase-file", "missing.txt"},
        std::vector<std::string>{"--passphrase-env", "UNSET_VARIABLE"},
        std::vector<std::string>{}}) {
    std::vector<std::string> args = {"decrypt", "text", "-k", p(alice.qkey), "-i", "m.quvar"};
    args.insert(args.end(), source.begin(), source.end());
    // The session answers the "Key passphrase: " prompt with the right passphrase.
    const SessionRun typed = run_session(args, {{"Key passphrase: ", kPass}});
    EXPECT_EQ(typed.result.status, 0) << typed.result.err;
    EXPECT_EQ(typed.result.out, "typed");
    // The prompt must reach the terminal, but the typed passphrase must not be echoed back.
    EXPECT_NE(typed.terminal.find("Key passphrase: "), std::string::npos);
    EXPECT_EQ(typed.terminal.find(kPass), std::string::npos) << "echoed: " << typed.terminal;

    // No terminal at all.
    const SessionRun none = run_session(args, {}, false);
    EXPECT_EQ(none.result.status, 1);
    EXPECT_EQ(none.result.err, "error: failed to read passphrase from terminal\n");
    EXPECT_EQ(none.result.out, "");
  }

  // The environment variable, when set, is used as it is.
  RunOptions opts;
  // A variable that is set is read as the passphrase, with no prompt. The open alias accepts the
  // same option.
  opts.env = {{"MY_KEY_PASS", kPass}};
  const RunResult env =
      run({"open", "-k", p(alice.qkey), "-i", "m.quvar", "--passphrase-env", "MY_KEY_PASS"}, opts);
  EXPECT_EQ(env.status, 0) << env.err;
  EXPECT_EQ(env.out, "typed");
}

TEST_F(DecryptCommand, StreamAsksOnTheTerminalOnceAndReadsOnlyStandardInput) {
  const Bundle alice = make_bundle("alice");
  // The container is turned into text so it can be fed to the program as standard input.
  const std::string container = bytes_text(seal(alice, "streamed"));

  // Standard input carries the container. The passphrase therefore has to come from the terminal,
  // and one answer is enough.
  const SessionRun typed = run_session({"decrypt", "stream", "-k", p(alice.qkey)},
                                       {{"Key passphrase: ", kPass}}, true, container);
  EXPECT_EQ(typed.result.status, 0) << typed.result.err;
  EXPECT_EQ(typed.result.out, "streamed");

  // A passphrase file that fails is an error of its own: no second prompt.
  const SessionRun missing =
      run_session({"decrypt", "stream", "-k", p(alice.qkey), "--passphrase-file", "missing.txt"},
                  {}, true, container);
  EXPECT_EQ(missing.result.status, 1);
  EXPECT_EQ(missing.result.err, "error: failed to read passphrase file: missing.txt\n");
  EXPECT_EQ(missing.terminal.find("passphrase"), std::string::npos) << missing.terminal;

  const SessionRun none =
      run_session({"decrypt", "stream", "-k", p(alice.qkey)}, {}, false, container);
  EXPECT_EQ(none.result.status, 1);
  EXPECT_EQ(none.result.err, "error: failed to read passphrase from terminal\n");

  RunOptions opts;
  // Seven bytes of standard input fall short of the parser's minimum container size, which is
  // named in the message.
  opts.stdin_data = "garbage";
  const RunResult junk =
      run({"decrypt", "stream", "-k", p(alice.qkey), "--passphrase-file", p(pass_file())}, opts);
  EXPECT_EQ(junk.status, 1);
  EXPECT_EQ(junk.err,
            "error: failed to parse container: malformed container: too short: 7 bytes (minimum "
            "149)\n");
}

TEST_F(DecryptCommand, MtePq5NeedsTheRecipientsTauDatum) {
  const Bundle alice = make_bundle("alice", SuiteId::MtePq5);
  const Bundle bob = make_bundle("bob", SuiteId::MtePq5);
  // Each key gets its own τ datum. Bob's datum is used later to show that a datum belonging to
  // another key fails authentication.
  const Tau tau = make_tau("alice", alice);
  const Tau bobs_tau = make_tau("bob", bob);
  // No signer is given, but Alice's τ datum is. The container needs that datum to be opened.
  put("mte.quvar", seal(alice, "structured", nullptr, &tau));
  const std::vector<std::string> base = {"-k",        p(alice.qkey),       "-i",
                                         "mte.quvar", "--passphrase-file", p(pass_file())};
  // The subcommand comes first, then the shared key, input and passphrase arguments, then the
  // case's own tail.
  auto with = [&](std::vector<std::string> head, std::vector<std::string> tail = {}) {
    head.insert(head.end(), base.begin(), base.end());
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };

  // The τ passphrase is always asked on the terminal.
  SessionRun r = run_session(with({"decrypt", "text"}, {"--tau", p(tau.path)}),
                             {{"τ passphrase: ", "tau pass"}});
  EXPECT_EQ(r.result.status, 0) << r.result.err;
  EXPECT_EQ(r.result.out, "structured");
  r = run_session(with({"decrypt", "file"}, {"--tau", p(tau.path), "--show-metadata"}),
                  {{"τ passphrase: ", "tau pass"}});
  EXPECT_EQ(r.result.status, 0) << r.result.err;
  // The file form names its output "mte", from mte.quvar.
  EXPECT_EQ(read_file(tmp() / "mte"), "structured");
  // The metadata report names the suite MTE-PQ5.
  EXPECT_NE(r.result.out.find("MTE-PQ5"), std::string::npos);

  // Each failure case lists the τ arguments, the terminal answers, whether a terminal exists, and
  // the error text that follows "error: ".
  struct Case {
    std::string name;
    std::vector<std::string> tail;
    std::vector<TtyAnswer> answers;
    bool tty;
    std::string message;
  } cases[] = {
      {"no --tau", {}, {}, true, "MTE-PQ5 container requires --tau <file.qtau> for decryption"},
      {"missing τ file", {"--tau", "none.qtau"}, {}, true, "failed to load τ datum: none.qtau"},
      {"wrong τ passphrase",
       {"--tau", p(tau.path)},
       {{"τ passphrase: ", "nope"}},
       true,
       "failed to load τ datum: " + p(tau.path)},
      {"no terminal for the τ passphrase",
       {"--tau", p(tau.path)},
       {},
       false,
       "failed to load τ datum: " + p(tau.path)},
      {"τ datum of another key",
       {"--tau", p(bobs_tau.path)},
       {{"τ passphrase: ", "tau pass"}},
       true,
       "decryption failed: authentication failed"},
  };
  // The key passphrase is checked before the τ datum is looked at.
  write_file(tmp() / "wrong.txt", "wrong\n");
  // This run has a wrong key passphrase, no --tau and no terminal. It still fails on the key
  // passphrase, which shows that the key is unlocked before τ is considered.
  r = run_session(
      {"decrypt", "file", "-k", p(alice.qkey), "-i", "mte.quvar", "--passphrase-file", "wrong.txt"},
      {}, false);
  EXPECT_EQ(r.result.err, "error: bad passphrase or corrupted key file\n");

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The output is deleted so the directory listing taken before the run reflects a clean state.
    fs::remove(tmp() / "mte");
    // Comparing listings from before and after shows that a failed τ step leaves no output or
    // temporary file behind.
    const auto before = listing();
    r = run_session(with({"decrypt", "file"}, c.tail), c.answers, c.tty);
    EXPECT_EQ(r.result.status, 1);
    EXPECT_EQ(r.result.err, "error: " + c.message + "\n");
    EXPECT_EQ(listing(), before);
  }

  // The stream form has no τ: always an authentication failure.
  RunOptions opts;
  // The stream form takes no --tau, so the same container cannot be authenticated there.
  opts.stdin_data = read_file(tmp() / "mte.quvar");
  const RunResult s =
      run({"decrypt", "stream", "-k", p(alice.qkey), "--passphrase-file", p(pass_file())}, opts);
  EXPECT_EQ(s.status, 1);
  EXPECT_EQ(s.err, "error: decryption failed: authentication failed\n");
  EXPECT_EQ(s.out, "");
}

// Bundles from keygen, a container from encrypt file, opened by decrypt file: a signed
// MTE-PQ5 file with its τ datum, verified, with the JSON report.
TEST_F(DecryptCommand, OpensWhatKeygenAndEncryptMade) {
  for (const std::string who : {"alice", "bob"}) {
    const RunResult g = run({"keygen", "-s", who + "@example.org", "--suite", "mte-pq5",
                             "--passphrase-file", p(pass_file()), "--kdf-memory", "256",
                             "--kdf-time", "1", "--kdf-threads", "1", "--out-dir", "."});
    ASSERT_EQ(g.status, 0) << g.err;
  }
  // The explicit length keeps the embedded NUL and the bytes after it. Without it, construction
  // would stop at the NUL.
  const std::string original("report\0with binary \xfe bytes\n", 28);
  write_file(tmp() / "report.bin", original);
  RunOptions env;
  // Encrypt reads the τ passphrase from TAU_PASS, so it needs no terminal.
  env.env = {{"TAU_PASS", kPass}};
  const RunResult e =
      run({"encrypt", "file", "--recipient", "alice_example_org.qpub", "--input", "report.bin",
           "--sign-key", "bob_example_org.qkey", "--sign-passphrase-file", p(pass_file()), "--tau",
           "alice_example_org.qtau", "--tau-passphrase-env", "TAU_PASS"},
          env);
  ASSERT_EQ(e.status, 0) << e.err;
  // Renaming the input frees report.bin, the name decrypt file derives from report.bin.quvar, so
  // decrypt does not hit the already-exists refusal.
  fs::rename(tmp() / "report.bin", tmp() / "original.bin");

  // This single run decrypts with τ, verifies Bob's signature, requires a signature and asks for
  // the JSON report. Only the τ passphrase is typed.
  const SessionRun d = run_session(
      {"decrypt", "file", "-k", "alice_example_org.qkey", "-i", "report.bin.quvar",
       "--passphrase-file", p(pass_file()), "--tau", "alice_example_org.qtau", "--verify-sender",
       "bob_example_org.qpub", "--require-signature", "--show-metadata", "--json"},
      {{"τ passphrase: ", kPass}});
  ASSERT_EQ(d.result.status, 0) << d.result.err;
  EXPECT_EQ(read_file(tmp() / "report.bin"), original);
  const std::string head = kGreen + "Signature valid — from 'bob@example.org'" + kEnd + "\n" +
                           kGreen + "Decrypted to report.bin" + kEnd + "\n";
  // The verdict line and the confirmation line come before the JSON. The report is parsed from
  // what remains after them.
  ASSERT_EQ(d.result.out.rfind(head, 0), 0u) << d.result.out;
  const Json report = Json::parse(d.result.out.substr(head.size()));
  EXPECT_EQ(report["out"], "report.bin");
  EXPECT_EQ(report["signed"], true);
  EXPECT_EQ(report["suite"], "MTE-PQ5");
  // The signature is verified, so no warning appears on standard error.
  EXPECT_EQ(d.result.err, "");
}

TEST_F(DecryptCommand, TauIsIgnoredForOtherSuites) {
  const Bundle alice = make_bundle("alice");
  put("m.quvar", seal(alice, "plain suite"));
  // The message is not MTE-PQ5, so the missing τ file is never opened and the run succeeds.
  const RunResult r = run({"decrypt", "text", "-k", p(alice.qkey), "-i", "m.quvar",
                           "--passphrase-file", p(pass_file()), "--tau", "does-not-exist.qtau"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "plain suite");
}

TEST_F(DecryptCommand, RunContextErrorsComeFirst) {
  for (const std::string form : {"text", "file", "stream"}) {
    // Neither the key nor the input exists. The mock-provider refusal appears anyway, because it
    // is checked before either is read.
    std::vector<std::string> args = {"--provider", "mock", "decrypt", form, "-k", "none.qkey"};
    // Stream reads its container from standard input and takes no -i.
    if (form != "stream") args.insert(args.end(), {"-i", "none.quvar"});
    const RunResult r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "error: mock provider requested but --insecure-allow-mock was not set\n");
  }
}

TEST_F(DecryptCommand, PlaintextWriteFailuresEndWithTheSystemsMessage) {
  const Bundle alice = make_bundle("alice");
  put("m.quvar", seal(alice, "lost"));
  RunOptions opts;
  // Writing the plaintext to a closed standard output fails. The program reports the system's
  // error text.
  opts.stdout_closed = true;
  const RunResult r = run({"decrypt", "text", "-k", p(alice.qkey), "-i", "m.quvar",
                           "--passphrase-file", p(pass_file())},
                          opts);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: Broken pipe (os error 32)\n");

  // A directory that is not there: the temporary sibling cannot be made.
  const RunResult f = run({"decrypt", "file", "-k", p(alice.qkey), "-i", "m.quvar", "-o",
                           "no/such/dir/out", "--passphrase-file", p(pass_file())});
  EXPECT_EQ(f.status, 1);
  // The file form first writes to a sibling named after the output with ".tmp" added. Here its
  // directory does not exist, so that write is what fails.
  EXPECT_EQ(f.err, "error: failed to write temp file no/such/dir/out.tmp\n");
}

}  // namespace
}  // namespace quvar::cli::decrypt_e2e
