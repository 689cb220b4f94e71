// decrypt's sender signature policy and metadata reports through the built program.
#include "decrypt_fixture.hpp"

namespace quvar::cli::decrypt_e2e {
namespace {

// ---------------------------------------------------------------------------------------------
// The sender signature policy.

TEST_F(DecryptCommand, SignaturePolicyOutputs) {
  const Bundle alice = make_bundle("alice");
  const Bundle bob = make_bundle("bob");
  put("signed.quvar", seal(alice, "from bob", &bob));
  put("plain.quvar", seal(alice, "from nobody"));
  const std::string pass = p(pass_file());
  // This is the verdict line expected once Bob's public key is given to --verify-sender. It goes
  // to standard error when the plaintext goes to standard output, and to standard output when the
  // plaintext goes to a file.
  const std::string valid = kGreen + "Signature valid — from 'bob@example.org'" + kEnd + "\n";

  // One run per case. The expected standard output and standard error are compared whole. An empty
  // file means out.txt must not exist afterwards, as in the --stdout case, where --out is named
  // but not written.
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
    std::optional<std::string> file;  // written to out.txt
  } cases[] = {
      // text warns about a signature it was not asked to check, unless told not to.
      {{"decrypt", "text", "-i", "signed.quvar"}, "from bob", kWarning, {}},
      {{"open", "-i", "signed.quvar", "--allow-unsigned"}, "from bob", "", {}},
      {{"decrypt", "text", "-i", "plain.quvar"}, "from nobody", "", {}},
      {{"decrypt", "text", "-i", "plain.quvar", "--allow-unsigned"}, "from nobody", "", {}},
      // Plaintext on standard output stays clean: the verdict goes to standard error.
      {{"decrypt", "text", "-i", "signed.quvar", "--verify-sender", p(bob.qpub)},
       "from bob",
       valid,
       {}},
      {{"decrypt", "text", "-i", "signed.quvar", "--verify-sender", p(bob.qpub),
        "--require-signature", "--stdout", "--out", "out.txt"},
       "from bob",
       valid,
       {}},
      {{"decrypt", "text", "-i", "signed.quvar", "--verify-sender", p(bob.qpub), "--out",
        "out.txt"},
       valid + kGreen + "Decrypted to out.txt" + kEnd + "\n",
       "",
       "from bob"},
      {{"decrypt", "text", "-i", "signed.quvar", "--out", "out.txt"},
       kGreen + "Decrypted to out.txt" + kEnd + "\n",
       kWarning,
       "from bob"},
      // file never warns.
      {{"decrypt", "file", "-i", "signed.quvar", "-o", "out.txt"},
       kGreen + "Decrypted to out.txt" + kEnd + "\n",
       "",
       "from bob"},
      {{"decrypt", "file", "-i", "signed.quvar", "-o", "out.txt", "--verify-sender", p(bob.qpub)},
       valid + kGreen + "Decrypted to out.txt" + kEnd + "\n",
       "",
       "from bob"},
      // Quiet silences the report lines, not the verdict or the warning.
      {{"-q", "decrypt", "file", "-i", "signed.quvar", "-o", "out.txt", "--verify-sender",
        p(bob.qpub)},
       valid,
       "",
       "from bob"},
      {{"-q", "decrypt", "text", "-i", "signed.quvar", "--out", "out.txt"},
       "",
       kWarning,
       "from bob"},
  };
  // Each case adds the same key and passphrase arguments and must exit with status 0. A refusal is
  // never one of the expected outcomes here.
  for (const auto& c : cases) {
    // Removing out.txt stops a file left by an earlier case from satisfying the content check, or
    // from tripping the "file already exists" refusal.
    fs::remove(tmp() / "out.txt");
    std::vector<std::string> args = c.args;
    // The key and passphrase are appended after the case's own arguments. Global flags such as -q
    // can then stay ahead of the subcommand.
    args.insert(args.end(), {"-k", p(alice.qkey), "--passphrase-file", pass});
    const RunResult r = run(args);
    std::string shown;
    // The case's arguments are joined with spaces so that a failing expectation shows which case
    // it came from.
    for (const auto& a : c.args) shown += a + " ";
    EXPECT_EQ(r.status, 0) << shown << r.err;
    EXPECT_EQ(r.out, c.out) << shown;
    EXPECT_EQ(r.err, c.err) << shown;
    // Cases that write through --out compare the file with the plaintext. All other cases check
    // that no file was created.
    if (c.file)
      EXPECT_EQ(read_file(tmp() / "out.txt"), *c.file) << shown;
    else
      EXPECT_FALSE(fs::exists(tmp() / "out.txt")) << shown;
  }
}

// ---------------------------------------------------------------------------------------------
// Metadata reports.

TEST_F(DecryptCommand, TextMetadataFollowsThePlaintextAsTableOrJson) {
  const Bundle alice = make_bundle("alice");
  const Bundle bob = make_bundle("bob");
  // The container is signed by Bob and sealed for Alice. Its metadata therefore reports Signed yes
  // and real fingerprints on both sides.
  const Bytes c = seal(alice, "meta", &bob);
  put("m.quvar", c);
  // The container is parsed here to learn its payload length, which the report shows beside the
  // container's total byte count.
  const auto parsed = *format::parse_container(c);
  const std::string sender = hex_encode(bob.fingerprint);
  const std::string recipient = hex_encode(alice.fingerprint);
  // --allow-unsigned turns off the unverified-signature warning that decrypt text gives for a
  // signed message.
  const std::string base[] = {
      "-k",           p(alice.qkey),     "-i", "m.quvar", "--passphrase-file",
      p(pass_file()), "--allow-unsigned"};
  // The head holds the global flags and subcommand words. The shared arguments follow it, so a
  // global flag such as --json or -q keeps its place before the subcommand.
  auto with = [&](std::vector<std::string> head) {
    head.insert(head.end(), std::begin(base), std::end(base));
    return head;
  };

  // The table follows the plaintext directly, with no separator. The plaintext "meta" has no final
  // newline, so the output begins "meta" and then the table.
  const std::string table = render_table({{"Suite", "PQ5"},
                                          {"Signed", "yes"},
                                          {"Has cert", "no"},
                                          {"Sender FP", sender},
                                          {"Recipient FP", recipient},
                                          {"Payload bytes", std::to_string(parsed.payload_length)},
                                          {"Total size", std::to_string(c.size())}},
                                         false) +
                            "\n";
  RunResult r = run(with({"decrypt", "text", "--show-metadata"}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "meta" + table);

  // The JSON carries the same facts as the table under snake_case keys. dump(2) is the
  // two-space-indented form the program is expected to print, followed by a newline.
  const Json expected = {{"has_cert", false},
                         {"payload_bytes", parsed.payload_length},
                         {"recipient_fingerprint", recipient},
                         {"sender_fingerprint", sender},
                         {"signed", true},
                         {"suite", "PQ5"},
                         {"total_size_bytes", c.size()}};
  // JSON from the command's flag or the global one, with or without --show-metadata, also
  // under --quiet; never a table beside it.
  for (const auto& head : {std::vector<std::string>{"decrypt", "text", "--show-metadata", "--json"},
                           std::vector<std::string>{"--json", "open", "--show-metadata"},
                           std::vector<std::string>{"-q", "decrypt", "text", "--json"}}) {
    r = run(with(head));
    EXPECT_EQ(r.status, 0) << r.err;
    // rfind with position 0 is a prefix test. The object's opening brace must come right after the
    // plaintext. ASSERT stops the loop before substr runs on output that does not match.
    ASSERT_EQ(r.out.rfind("meta{\n", 0), 0u) << r.out;
    // substr(4) drops the four bytes of "meta", leaving only the JSON report.
    EXPECT_EQ(r.out.substr(4), expected.dump(2) + "\n");
  }

  // With --out the report follows the confirmation line.
  r = run(with({"decrypt", "text", "--show-metadata", "--out", "plain.txt"}));
  // When the plaintext goes to a file, the confirmation line comes first and the metadata table
  // follows it.
  EXPECT_EQ(r.out, kGreen + "Decrypted to plain.txt" + kEnd + "\n" + table);
  fs::remove(tmp() / "plain.txt");
  // Under -q the confirmation line disappears but the JSON report remains. The plaintext still
  // lands in plain.txt.
  r = run(with({"-q", "decrypt", "text", "--json", "--out", "plain.txt"}));
  EXPECT_EQ(r.out, expected.dump(2) + "\n");
  EXPECT_EQ(read_file(tmp() / "plain.txt"), "meta");

  // Unsigned: zeros for the sender.
  put("u.quvar", seal(alice, "u"));
  // There is no --allow-unsigned here. An unsigned message draws no warning, so standard output
  // holds only the plaintext and the JSON.
  r = run({"decrypt", "text", "--json", "-k", p(alice.qkey), "-i", "u.quvar", "--passphrase-file",
           p(pass_file())});
  // substr(1) skips the one-byte plaintext "u" so the rest parses as JSON.
  const Json j = Json::parse(r.out.substr(1));
  // An unsigned container reports its sender fingerprint as 64 '0' characters.
  EXPECT_EQ(j["sender_fingerprint"], std::string(64, '0'));
  EXPECT_EQ(j["signed"], false);
}

TEST_F(DecryptCommand, FileMetadataTableOrJsonWithTheOutputPath) {
  // This PQ3 container is unsigned. The file form's report has fewer rows than the text form's.
  const Bundle alice = make_bundle("alice", SuiteId::PQ3);
  const Bytes c = seal(alice, "file meta");
  put("f.quvar", c);
  const auto parsed = *format::parse_container(c);
  const std::vector<std::string> base = {
      "-k", p(alice.qkey), "-i", "f.quvar", "--passphrase-file", p(pass_file()), "--force"};
  auto with = [&](std::vector<std::string> head) {
    head.insert(head.end(), base.begin(), base.end());
    return head;
  };
  // The default output name comes from dropping ".quvar" from f.quvar.
  const std::string done = kGreen + "Decrypted to f" + kEnd + "\n";

  RunResult r = run(with({"decrypt", "file", "--show-metadata"}));
  EXPECT_EQ(r.status, 0) << r.err;
  // For the file form the table holds only suite, signature state and payload length. There are no
  // fingerprints and no total size.
  EXPECT_EQ(r.out, done +
                       render_table({{"Suite", "PQ3"},
                                     {"Signed", "no"},
                                     {"Payload bytes", std::to_string(parsed.payload_length)}},
                                    false) +
                       "\n");

  // The file form's JSON adds the output path under "out".
  const Json expected = {
      {"out", "f"}, {"payload_bytes", parsed.payload_length}, {"signed", false}, {"suite", "PQ3"}};
  r = run(with({"decrypt", "file", "--show-metadata", "--json"}));
  EXPECT_EQ(r.out, done + expected.dump(2) + "\n");
  // The global --json with the dec alias prints the report even without --show-metadata. The -q
  // flag removes the confirmation line.
  r = run(with({"--json", "-q", "dec", "file"}));
  EXPECT_EQ(r.out, expected.dump(2) + "\n");
  EXPECT_EQ(read_file(tmp() / "f"), "file meta");
}

}  // namespace
}  // namespace quvar::cli::decrypt_e2e
