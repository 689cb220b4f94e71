// decrypt text / file / stream (and dec, open) through the built program: the forms and
// their aliases, output names, armor and the refusals.
#include "decrypt_fixture.hpp"

namespace quvar::cli::decrypt_e2e {
namespace {

// ---------------------------------------------------------------------------------------------
// The three forms and their aliases deliver the plaintext unchanged.

TEST_F(DecryptCommand, EveryFormAndAliasDeliversThePlaintextOfEverySuite) {
  // The length of 40 keeps the NUL, the 0xff byte and the text after them. The plaintext ends
  // without a newline, so any added or changed byte would show.
  const std::string plaintext("binary\0payload\xff\n without a final newline", 40);
  for (SuiteId suite : {SuiteId::PQ3, SuiteId::PQ5, SuiteId::PQ5Slh}) {
    SCOPED_TRACE(std::string(crypto::suite_display_name(suite)));
    const Bundle alice = make_bundle("alice", suite);
    // put returns the full path. The file form's confirmation line below therefore shows the full
    // path of the derived output.
    const fs::path in = put("msg.quvar", seal(alice, plaintext));

    // "decrypt text", "dec text" and the bare "open" alias must each print the exact plaintext and
    // nothing on standard error.
    for (const std::vector<std::string>& cmd :
         {std::vector<std::string>{"decrypt", "text"}, {"dec", "text"}, {"open"}}) {
      std::vector<std::string> args = cmd;
      args.insert(args.end(),
                  {"-k", p(alice.qkey), "-i", p(in), "--passphrase-file", p(pass_file())});
      const RunResult r = run(args);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, plaintext);
      EXPECT_EQ(r.err, "");
    }

    for (const std::string cmd : {"decrypt", "dec"}) {
      const RunResult r =
          run({cmd, "file", "-k", p(alice.qkey), "-i", p(in), "--passphrase-file", p(pass_file())});
      EXPECT_EQ(r.status, 0) << r.err;
      // The output defaults to the input's path with ".quvar" removed. The message names it by the
      // same path that was given for the input.
      EXPECT_EQ(r.out, kGreen + "Decrypted to " + p(tmp() / "msg") + kEnd + "\n");
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(read_file(tmp() / "msg"), plaintext);
      // The plaintext is created with 0666 filtered by the umask. For example, a umask of 022
      // gives 0644.
      EXPECT_EQ(mode_of(tmp() / "msg"), 0666u & ~current_umask());
      // Removing msg lets the next alias's file run create it again without --force.
      fs::remove(tmp() / "msg");

      RunOptions opts;
      // The stream form gets the same container bytes on standard input. --stdin and --stdout are
      // accepted explicitly.
      opts.stdin_data = read_file(in);
      const RunResult s = run({cmd, "stream", "-k", p(alice.qkey), "--passphrase-file",
                               p(pass_file()), "--stdin", "--stdout"},
                              opts);
      EXPECT_EQ(s.status, 0) << s.err;
      EXPECT_EQ(s.out, plaintext);
      EXPECT_EQ(s.err, "");
    }
    // No temporary sibling may remain after successful file writes.
    EXPECT_FALSE(fs::exists(tmp() / "msg.tmp"));
  }
}

// Default output names: ".quvar", or ".quvar.asc" for armor, is dropped from the end. Any other
// name gets ".dec", with "blob.bin" becoming "blob.dec". The suffix match is case-sensitive, so
// "msg.QUVAR" becomes "msg.dec".
TEST_F(DecryptCommand, FileOutputNamesFollowTheInputName) {
  const Bundle alice = make_bundle("alice");
  const Bytes c = seal(alice, "hello");
  struct Case {
    std::string input;
    bool armored;
    std::string output;
  } cases[] = {
      {"report.pdf.quvar", false, "report.pdf"},
      {"msg.quvar.asc", true, "msg"},
      {"blob", false, "blob.dec"},
      {"blob.bin", false, "blob.dec"},
      {"msg.QUVAR", false, "msg.dec"},
  };
  for (const auto& c2 : cases) {
    if (c2.armored)
      put_armored(c2.input, c);
    else
      put(c2.input, c);
    // Both "blob" and "blob.bin" map to blob.dec. Removing it first keeps the second run from
    // being refused as an existing file.
    fs::remove(tmp() / c2.output);
    const RunResult r = run({"decrypt", "file", "-k", p(alice.qkey), "-i", c2.input,
                             "--passphrase-file", p(pass_file())});
    EXPECT_EQ(r.status, 0) << c2.input << ": " << r.err;
    EXPECT_EQ(r.out, kGreen + "Decrypted to " + c2.output + kEnd + "\n");
    EXPECT_EQ(read_file(tmp() / c2.output), "hello") << c2.input;
  }
  // An explicit -o wins.
  const RunResult r = run({"decrypt", "file", "-k", p(alice.qkey), "-i", "blob", "-o", "sub.txt",
                           "--passphrase-file", p(pass_file())});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(tmp() / "sub.txt"), "hello");
}

TEST_F(DecryptCommand, ArmoredContainersAreAcceptedAndOtherArmorFailsToParse) {
  const Bundle alice = make_bundle("alice");
  // The armored container is accepted by all three forms. Stream receives the armored text on
  // standard input.
  const fs::path armored = put_armored("msg.asc", seal(alice, "armored text"));
  const RunResult t = run({"decrypt", "text", "-k", p(alice.qkey), "-i", p(armored),
                           "--passphrase-file", p(pass_file())});
  EXPECT_EQ(t.out, "armored text");
  const RunResult f = run({"decrypt", "file", "-k", p(alice.qkey), "-i", p(armored), "-o", "x",
                           "--passphrase-file", p(pass_file())});
  EXPECT_EQ(f.status, 0) << f.err;
  EXPECT_EQ(read_file(tmp() / "x"), "armored text");
  RunOptions opts;
  opts.stdin_data = read_file(armored);
  const RunResult s =
      run({"decrypt", "stream", "-k", p(alice.qkey), "--passphrase-file", p(pass_file())}, opts);
  EXPECT_EQ(s.out, "armored text");

  // A public key in armor dearmors fine but is no container.
  const fs::path pub =
      put_armored("alice.qpub.asc", as_bytes(read_file(alice.qpub)), format::ArmorKind::PublicKey);
  const RunResult bad = run(
      {"decrypt", "text", "-k", p(alice.qkey), "-i", p(pub), "--passphrase-file", p(pass_file())});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err.rfind("error: failed to parse container: ", 0), 0u) << bad.err;
  EXPECT_EQ(bad.out, "");
}

// ---------------------------------------------------------------------------------------------
// Refusals: the message, status 1, and nothing written.

TEST_F(DecryptCommand, RefusalsNameTheirCauseAndWriteNothing) {
  const Bundle alice = make_bundle("alice");
  const Bundle bob = make_bundle("bob");
  const Bundle carol_pq3 = make_bundle("carol", SuiteId::PQ3);
  const fs::path unsigned_msg = put("plain.quvar", seal(alice, "unsigned"));
  const fs::path signed_msg = put("signed.quvar", seal(alice, "signed", &bob));

  Bytes tampered = seal(alice, "tampered");
  // Flipping one bit near the end of the container makes authentication fail, not parsing.
  tampered[tampered.size() - 5] ^= 0x01;
  put("tampered.quvar", tampered);
  Bytes unknown_suite = seal(alice, "suite");
  // The changed suite id is rejected while the container is parsed. The matching case names a key
  // file that does not exist, yet the suite error still wins.
  unknown_suite[9] = 0x03;  // suite id 0x0300
  unknown_suite[10] = 0x00;
  put("suite.quvar", unknown_suite);
  // 200 bytes clear the parser's minimum length, so the failure is the magic-bytes check, not "too
  // short".
  put("junk.quvar", as_bytes(std::string(200, 'x')));
  // The armor has a BEGIN line and a body but no END line.
  write_file(tmp() / "cut.asc", "-----BEGIN QUVAR MESSAGE-----\nAAAA\n");
  write_file(tmp() / "wrong.txt", "wrong passphrase\n");
  // This is Bob's real public key with the signature key replaced by text that is not base64. It
  // saves fine but fails to decode when used for verification.
  format::QPubFile broken = format::public_key_of(*format::load_key_file(bob.qkey));
  broken.sig_public_key = "not base64!";
  ASSERT_TRUE(format::save_pub_file(tmp() / "broken.qpub", broken).ok());
  const Bundle mallory = make_bundle("mallory");

  const std::string pass = p(pass_file());
  struct Case {
    std::string name;
    std::vector<std::string> args;  // after "-k KEY -i INPUT"
    // For each case: the -k and -i values and the expected message after "error: ". A trailing
    // space marks a message checked only as a prefix.
    std::string key, input, message;
  } cases[] = {
      {"missing input", {}, p(alice.qkey), "absent.quvar", "failed to read input: absent.quvar"},
      {"directory as input",
       {},
       p(alice.qkey),
       p(user_home()),
       "failed to read input: " + p(user_home())},
      {"armor without its END line", {}, p(alice.qkey), "cut.asc", "dearmor failed: "},
      {"not a container",
       {},
       p(alice.qkey),
       "junk.quvar",
       "failed to parse container: malformed container: bad magic bytes"},
      {"unknown suite before the key is read",
       {},
       "no-such.qkey",
       "suite.quvar",
       "unsupported suite id: 0x0300"},
      {"missing key", {}, "no-such.qkey", "plain.quvar", "failed to load key: no-such.qkey"},
      {"key file that is no key",
       {},
       p(alice.qpub),
       "plain.quvar",
       "failed to load key: " + p(alice.qpub)},
      {"wrong passphrase",
       {"--passphrase-file", "wrong.txt"},
       p(alice.qkey),
       "plain.quvar",
       "bad passphrase or corrupted key file"},
      {"wrong recipient",
       {},
       p(bob.qkey),
       "plain.quvar",
       "decryption failed: authentication failed"},
      {"tampered payload",
       {},
       p(alice.qkey),
       "tampered.quvar",
       "decryption failed: authentication failed"},
      {"unsigned under --require-signature",
       {"--require-signature"},
       p(alice.qkey),
       "plain.quvar",
       "message is not signed but --require-signature was set"},
      {"--allow-unsigned does not lift --require-signature",
       {"--require-signature", "--allow-unsigned"},
       p(alice.qkey),
       "plain.quvar",
       "message is not signed but --require-signature was set"},
      {"signed but nothing to check it with",
       {"--require-signature"},
       p(alice.qkey),
       "signed.quvar",
       "message is signed but --require-signature needs --verify-sender to check it"},
      {"sender check of an unsigned message",
       {"--verify-sender", p(bob.qpub)},
       p(alice.qkey),
       "plain.quvar",
       "message has no embedded signature"},
      {"signed by someone else",
       {"--verify-sender", p(mallory.qpub)},
       p(alice.qkey),
       "signed.quvar",
       "signature INVALID for sender 'mallory@example.org'"},
      {"sender key of the other parameter set",
       {"--verify-sender", p(carol_pq3.qpub)},
       p(alice.qkey),
       "signed.quvar",
       "signature verification error: cryptographic operation failed: "},
      {"missing sender key",
       {"--verify-sender", "nobody.qpub"},
       p(alice.qkey),
       "signed.quvar",
       "failed to load sender key: nobody.qpub"},
      {"sender key that does not decode",
       {"--verify-sender", "broken.qpub"},
       p(alice.qkey),
       "signed.quvar",
       "failed to decode sender sig public key"},
  };
  // Every refusal is tried in both the text and file forms. Each must exit 1 with empty standard
  // output.
  for (const auto& c : cases) {
    for (const std::string form : {"text", "file"}) {
      SCOPED_TRACE(c.name + " (" + form + ")");
      const auto before = listing();
      std::vector<std::string> args = {"decrypt", form, "-k", c.key, "-i", c.input};
      args.insert(args.end(), c.args.begin(), c.args.end());
      // The shared passphrase file is added unless the case supplies its own, as the
      // wrong-passphrase case does.
      if (std::find(c.args.begin(), c.args.end(), "--passphrase-file") == c.args.end())
        args.insert(args.end(), {"--passphrase-file", pass});
      // --out gives both forms a file to write. The listing comparison then proves the refusal
      // wrote nothing, not even a temporary file.
      args.insert(args.end(), {"--out", "out.bin"});
      const RunResult r = run(args);
      EXPECT_EQ(r.status, 1);
      // The provider's own words after the prefix are its business.
      if (c.message.back() == ' ')
        EXPECT_EQ(r.err.rfind("error: " + c.message, 0), 0u) << r.err;
      else
        EXPECT_EQ(r.err, "error: " + c.message + "\n");
      EXPECT_EQ(r.out, "");
      // The directory listing must be unchanged, so nothing was created, renamed or left behind.
      EXPECT_EQ(listing(), before);
    }
  }
}

TEST_F(DecryptCommand, ExistingOutputNeedsForceAndTheInputIsNeverItsOwnOutput) {
  const Bundle alice = make_bundle("alice");
  const fs::path in = put("msg.quvar", seal(alice, "fresh"));
  const std::string container = read_file(in);
  // An existing msg occupies both the file form's default output and the text form's --out target.
  write_file(tmp() / "msg", "old");
  const std::string pass = p(pass_file());

  // Without --force the old file stays; file takes its own or the global --force, text only
  // the global one.
  RunResult r =
      run({"decrypt", "file", "-k", p(alice.qkey), "-i", "msg.quvar", "--passphrase-file", pass});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: file already exists: msg. Use --force to overwrite.\n");
  EXPECT_EQ(read_file(tmp() / "msg"), "old");
  // The text form writing through --out is refused in the same way, and the old content survives.
  r = run({"decrypt", "text", "-k", p(alice.qkey), "-i", "msg.quvar", "--out", "msg",
           "--passphrase-file", pass});
  EXPECT_EQ(r.err, "error: file already exists: msg. Use --force to overwrite.\n");
  EXPECT_EQ(read_file(tmp() / "msg"), "old");

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"decrypt", "file", "--force"},
        std::vector<std::string>{"-f", "decrypt", "file"},
        std::vector<std::string>{"decrypt", "text", "--out", "msg", "--force"},
        std::vector<std::string>{"--force", "dec", "text", "--out", "msg"}}) {
    // msg is reset to "old" before each run, so "fresh" can only come from the overwrite.
    write_file(tmp() / "msg", "old");
    std::vector<std::string> full = args;
    full.insert(full.end(), {"-k", p(alice.qkey), "-i", "msg.quvar", "--passphrase-file", pass});
    r = run(full);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kGreen + "Decrypted to msg" + kEnd + "\n");
    EXPECT_EQ(read_file(tmp() / "msg"), "fresh");
  }

  // Writing the plaintext over the container or the private key would lose them: refused,
  // even with --force and through another name for the same file.
  fs::create_hard_link(in, tmp() / "alias.quvar");
  const std::string key_text = read_file(alice.qkey);
  const std::string same = "error: output file is the same as the input: ";
  // The refusal names the key by the -k argument, "alice.qkey". This holds even in the case where
  // --out gives the key's full path.
  const std::string key_refused = "error: refusing to overwrite the private key file alice.qkey\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"decrypt", "file", "--force", "-o", "msg.quvar"}, same + "msg.quvar\n"},
      {{"decrypt", "file", "--force", "-o", "./alias.quvar"}, same + "./alias.quvar\n"},
      {{"-f", "decrypt", "text", "--out", "msg.quvar"}, same + "msg.quvar\n"},
      {{"decrypt", "file", "--force", "-o", "alice.qkey"}, key_refused},
      {{"-f", "open", "--out", p(alice.qkey)}, key_refused},
  };
  for (const auto& c : cases) {
    std::vector<std::string> full = c.args;
    full.insert(full.end(), {"-k", "alice.qkey", "-i", "msg.quvar", "--passphrase-file", pass});
    r = run(full);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    // After each refusal the container and the key file must be byte-for-byte unchanged.
    EXPECT_EQ(read_file(in), container);
    EXPECT_EQ(read_file(alice.qkey), key_text);
  }
  // With --stdout the --out path is not written, so it may name the input.
  r = run({"decrypt", "text", "--stdout", "--out", "msg.quvar", "-k", p(alice.qkey), "-i",
           "msg.quvar", "--passphrase-file", pass});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "fresh");
}

}  // namespace
}  // namespace quvar::cli::decrypt_e2e
