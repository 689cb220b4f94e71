// encrypt through the built program: the recipient file, the suite, the sender's signature
// and the τ datum of MTE-PQ5 recipients.
#include "encrypt_command_fixture.hpp"

namespace quvar::testing::encrypt_e2e {
namespace {

// ---- recipient and suite ----

TEST_F(EncryptTest, RecipientFileFaults) {
  // Copies alice's public file, applies one change and saves it under tmp; a failed save throws
  // and ends the test.
  auto variant = [&](const std::string& name, auto change) {
    format::QPubFile pub = alice().pub;
    change(pub);
    const fs::path p = tmp() / name;
    if (!format::save_pub_file(p, pub)) throw std::runtime_error("save pub");
    return p.string();
  };
  write_file(tmp() / "not-json.qpub", "{");
  const auto priv = alice().key_path.string();
  struct Case {
    std::string recipient;
    std::string message;
  };
  // A fingerprint resized to 62 hex characters holds 31 bytes, one short of the 32 the message
  // asks for; a non-hex character at index 5 fails the hex decode first.
  const std::vector<Case> cases = {
      {"nobody.qpub", "failed to load recipient key: nobody.qpub"},
      {"not-json.qpub", "failed to load recipient key: not-json.qpub"},
      {priv, "failed to load recipient key: " + priv},  // a .qkey is not a public key file
      {variant("kem.qpub", [](format::QPubFile& p) { p.kem_public_key = "not base64!"; }),
       "failed to decode recipient KEM public key"},
      {variant("hex.qpub", [](format::QPubFile& p) { p.fingerprint[5] = 'x'; }),
       "invalid fingerprint hex"},
      {variant("short.qpub", [](format::QPubFile& p) { p.fingerprint.resize(62); }),
       "fingerprint must be 32 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.recipient);
    for (const auto& args :
         {std::vector<std::string>{"encrypt", "text", "-r", c.recipient, "-t", "x"},
          std::vector<std::string>{"encrypt", "stream", "-r", c.recipient}}) {
      // Each bad recipient fails identically for text and stream, with nothing written to stdout;
      // input supplies stdin for the stream form.
      const auto r = run(args, input("x"));
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "error: " + c.message + "\n");
    }
  }
}

TEST_F(EncryptTest, SuiteComesFromTheCommandLineElseTheRecipientElseTheConfiguration) {
  // carol holds a PQ3 key; a recipient file naming no known suite falls back to the config.
  format::QPubFile odd = carol().pub;
  odd.suite_id = 0x0999;
  // The fingerprint is recomputed over the changed suite number, so that the suite is the only odd
  // thing in this file.
  odd.fingerprint = hex_encode(crypto::identity_fingerprint(
      {odd.subject, odd.display_name, odd.organization}, static_cast<crypto::SuiteId>(0x0999),
      *base64_decode(odd.kem_public_key), *base64_decode(odd.sig_public_key)));
  ASSERT_TRUE(format::save_pub_file(tmp() / "odd.qpub", odd));
  // This configuration selects pq3, the fallback for odd.qpub.
  write_file(tmp() / "pq3.toml", "[defaults]\nsuite = \"pq3\"\n");

  struct Case {
    std::string name;
    std::vector<std::string> before, after;
    std::string recipient;
    std::uint16_t suite;
  };
  const auto carol_pub = arg(carol().pub_path);
  // Expected numbers are 0x0100 for pq3 and 0x0102 for pq5-slh; a --suite given before or after
  // encrypt overrides the recipient's suite, and the configuration applies only when the recipient
  // names no known suite.
  const std::vector<Case> cases = {
      {"recipient's suite", {}, {}, carol_pub, 0x0100},
      {"own --suite", {}, {"--suite", "pq3"}, carol_pub, 0x0100},
      {"pq5-slh on a PQ5 key", {}, {"--suite", "pq5-slh"}, arg(alice().pub_path), 0x0102},
      {"global --suite before", {"--suite", "pq5-slh"}, {}, arg(alice().pub_path), 0x0102},
      {"configured default", {"--config", "pq3.toml"}, {}, "odd.qpub", 0x0100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The container is opened with the key of the recipient file's holder: carol for her file and
    // odd.qpub, alice otherwise.
    const Bundle& holder =
        c.recipient == carol_pub || c.recipient == "odd.qpub" ? carol() : alice();
    // Neither form gets -t, so both take the plaintext from stdin, and open_as must return it
    // unchanged.
    for (const std::string form : {"text", "stream"}) {
      std::vector<std::string> args = c.before;
      args.insert(args.end(), {"encrypt", form, "-r", c.recipient});
      args.insert(args.end(), c.after.begin(), c.after.end());
      const auto r = run(args, input("suite check"));
      ASSERT_EQ(r.status, 0) << form << ": " << r.err;
      const Opened o = open_as(r.out, holder);
      EXPECT_EQ(o.parsed.suite_id, c.suite) << form;
      EXPECT_EQ(o.plaintext(), "suite check");
    }
  }

  // The recipient key is not compared with the suite: the provider refuses the key's length.
  for (const auto& [recipient, suite] :
       {std::pair{carol_pub, "pq5"}, std::pair{arg(alice().pub_path), "pq3"}}) {
    // carol's PQ3 key with pq5 and alice's key with pq3 both exit 1; only the prefix of the
    // encryption failure message is fixed.
    const auto r = run({"encrypt", "text", "-r", recipient, "-t", "x", "--suite", suite});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("error: encryption failed: ", 0), 0u) << r.err;
  }
}

// ---- signing ----

TEST_F(EncryptTest, SignedContainersCarryTheSendersSignatureOverThePlaintext) {
  write_file(tmp() / "plain.txt", "signed words");
  const std::vector<std::vector<std::string>> commands = {
      {"encrypt", "text", "-t", "signed words", "-o", "t.quvar", "--json"},
      {"encrypt", "file", "-i", "plain.txt", "-o", "f.quvar", "--json"},
      // Under PQ5-SLH the signature is made for the container's suite, not the key file's.
      {"encrypt", "text", "-t", "signed words", "-o", "s.quvar", "--json", "--suite", "pq5-slh"},
  };
  for (auto args : commands) {
    // Index 5 is the value after -o in every command, so it names both the output file and the
    // trace.
    const std::string out = args[5];
    SCOPED_TRACE(out);
    args.insert(args.end(), {"-r", arg(alice().pub_path), "--sign-key", arg(bob().key_path),
                             "--sign-passphrase-file", arg(bob().pass_path)});
    const auto r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string line = green("Encrypted to " + out) + "\n";
    // stdout starts with the line naming the output file; the rest is the JSON report, whose
    // signed field must be true.
    ASSERT_EQ(r.out.rfind(line, 0), 0u);
    EXPECT_EQ(Json::parse(r.out.substr(line.size()))["signed"], true);

    const Opened o = open_as(read_file(tmp() / out), alice());
    EXPECT_EQ(o.plaintext(), "signed words");
    EXPECT_TRUE(o.message.is_signed);
    EXPECT_EQ(o.message.sender_fingerprint.hex(), bob().key.fingerprint);
    ASSERT_TRUE(o.parsed.signature.has_value());
    // The signature is checked with bob's signing public key over the plaintext bytes, under the
    // suite read from the container.
    const auto suite = *crypto::suite_from_number(o.parsed.suite_id);
    auto ok = test_provider().sig_verify(suite, bob().sig_public, as_bytes("signed words"),
                                         *o.parsed.signature);
    ASSERT_TRUE(ok.ok());
    EXPECT_TRUE(*ok);
  }
}

TEST_F(EncryptTest, SigningRefusals) {
  write_file(tmp() / "wrong.pass", "not bob's\n");
  const auto bob_key = arg(bob().key_path);
  struct Case {
    std::string name;
    std::vector<std::string> extra;
    std::string message;  // a prefix when it ends in ": "
  };
  const std::vector<Case> cases = {
      {"missing key file",
       {"--sign-key", "ghost.qkey", "--sign-passphrase-file", "wrong.pass"},
       "failed to load signing key: ghost.qkey"},
      {"a public key is no signing key",
       {"--sign-key", arg(bob().pub_path), "--sign-passphrase-file", "wrong.pass"},
       "failed to load signing key: " + arg(bob().pub_path)},
      {"missing passphrase file",
       {"--sign-key", bob_key, "--sign-passphrase-file", "nope.pass"},
       "failed to read passphrase file: nope.pass"},
      {"wrong passphrase",
       {"--sign-key", bob_key, "--sign-passphrase-file", "wrong.pass"},
       "failed to unlock signing key: bad passphrase"},
      {"no passphrase source under --quiet",
       {"-q", "--sign-key", bob_key},
       "no passphrase source: use --passphrase-file, --passphrase-env, or --ask-passphrase"},
      // carol's PQ3 signature key cannot sign for a PQ5 container.
      {"signing key of another suite",
       {"--sign-key", arg(carol().key_path), "--sign-passphrase-file", arg(carol().pass_path)},
       "signing failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string form : {"text", "file"}) {
      write_file(tmp() / "in.txt", "x");
      std::vector<std::string> args = {"encrypt", form,         "-r", arg(alice().pub_path),
                                       "-o",      "never.quvar"};
      if (form == "text")
        args.insert(args.end(), {"-t", "x"});
      else
        args.insert(args.end(), {"-i", "in.txt"});
      args.insert(args.end(), c.extra.begin(), c.extra.end());
      const auto r = run(args);
      EXPECT_EQ(r.status, 1) << form;
      EXPECT_EQ(r.out, "") << form;
      if (c.message.ends_with(": ")) {
        EXPECT_EQ(r.err.rfind("error: " + c.message, 0), 0u) << form << ": " << r.err;
        // A prefix message is followed by detail: stderr must be at least 2 characters longer than
        // "error: " (7 characters) plus the prefix.
        EXPECT_GT(r.err.size(), c.message.size() + 8) << form;
      } else {
        EXPECT_EQ(r.err, "error: " + c.message + "\n") << form;
      }
      // A refused run leaves no output file behind.
      EXPECT_FALSE(fs::exists(tmp() / "never.quvar")) << form;
    }
  }
}

// ---- MTE-PQ5 and the τ datum ----

TEST_F(EncryptTest, MteRecipientNeedsTheTauDatum) {
  write_file(tmp() / "in.txt", "for mia");
  const auto mia_pub = arg(mia().pub_path);
  // The same refusal appears for every form and for a chosen mte-pq5 suite, whether the recipient
  // key is mia's or alice's.
  const std::string refusal = "error: suite MTE-PQ5 requires --tau <file.qtau>\n";
  for (const auto& args :
       {std::vector<std::string>{"encrypt", "text", "-r", mia_pub, "-t", "x"},
        {"encrypt", "file", "-r", mia_pub, "-i", "in.txt"},
        {"encrypt", "stream", "-r", mia_pub},
        // A chosen MTE-PQ5 suite is refused alike.
        {"encrypt", "stream", "-r", arg(alice().pub_path), "--suite", "mte-pq5"}}) {
    SCOPED_TRACE(args[1]);
    const auto r = run(args, input("x"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, refusal);
  }
  // The file form's default output name is never created.
  EXPECT_FALSE(fs::exists(tmp() / "in.txt.quvar"));
}

TEST_F(EncryptTest, MteContainersCarryTheEnvelopeAndOpenOnlyWithTheTauSeed) {
  write_file(tmp() / "in.txt", "mte words");
  const auto mia_pub = arg(mia().pub_path);
  // A second datum with its own section count: the envelope takes the count of the one used.
  const Tau three = write_tau(tmp() / "three.qtau", mia(), 3, "other words");
  struct Case {
    std::vector<std::string> args;
    const Tau* tau;
    std::string passphrase;
    std::string out;
  };
  const std::vector<Case> cases = {
      {{"encrypt", "text", "-r", mia_pub, "-t", "mte words", "-o", "t.quvar"},
       &mia_tau(),
       "tau words",
       "t.quvar"},
      {{"encrypt", "file", "-r", mia_pub, "-i", "in.txt", "--armor"},
       &mia_tau(),
       "tau words",
       "in.txt.quvar.asc"},
      // An explicit mte-pq5 suite uses the τ datum as well.
      {{"seal", "-r", mia_pub, "-t", "mte words", "--suite", "mte-pq5", "-o", "s.quvar"},
       &three,
       "other words",
       "s.quvar"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    auto args = c.args;
    // The τ passphrase is read from TAU_PASS, which tau_env sets to the case's passphrase.
    args.insert(args.end(), {"--tau", arg(c.tau->path), "--tau-passphrase-env", "TAU_PASS"});
    const auto r = run(args, tau_env(c.passphrase));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string data = read_file(tmp() / c.out);
    const Opened o = open_as(data, mia(), c.tau);
    EXPECT_EQ(o.plaintext(), "mte words");
    EXPECT_EQ(o.parsed.suite_id, 0x0200);
    const auto report = inspect(data);
    ASSERT_TRUE(report.has_value());
    EXPECT_TRUE(report->has_mte_envelope);
    // The envelope's section count equals the datum's, 3 in the seal case.
    EXPECT_EQ(report->mte_section_count, std::optional<std::uint8_t>(c.tau->sections));
    EXPECT_EQ(report->mte_policy_id, std::optional<std::uint8_t>(0));
    EXPECT_THROW(open_as(data, mia()), std::runtime_error);  // no τ, no plaintext
  }
}

TEST_F(EncryptTest, TauIsReadOnlyForMteAndItsFaultsNameTheFile) {
  const auto mia_pub = arg(mia().pub_path);
  // Another suite ignores --tau entirely: the τ file named here does not exist.
  const auto pq5 = run({"encrypt", "text", "-r", mia_pub, "-t", "plain pq5", "--suite", "pq5",
                        "--tau", "ghost.qtau", "--tau-passphrase-env", "UNSET_VAR"});
  // Under pq5 the run succeeds even though ghost.qtau does not exist and UNSET_VAR is unset, so
  // neither is read; the suite is 0x0101 and no envelope is added.
  ASSERT_EQ(pq5.status, 0) << pq5.err;
  const Opened o = open_as(pq5.out, mia());
  EXPECT_EQ(o.parsed.suite_id, 0x0101);
  EXPECT_EQ(o.plaintext(), "plain pq5");
  EXPECT_FALSE(inspect(pq5.out)->has_mte_envelope);

  // The stream form with pq5 and no --tau also succeeds.
  const auto stream = run({"encrypt", "stream", "-r", mia_pub, "--suite", "pq5"}, input("s"));
  ASSERT_EQ(stream.status, 0) << stream.err;
  EXPECT_EQ(open_as(stream.out, mia()).plaintext(), "s");

  // Under MTE-PQ5 every τ fault is reported with the τ path only.
  write_file(tmp() / "bad.qtau", "{}");
  // A missing file, a file holding only {} and a wrong passphrase all give the same message naming
  // the path, and none leaves an output file.
  for (const auto& [tau, pass] : {std::pair<std::string, std::string>{"ghost.qtau", "tau words"},
                                  {"bad.qtau", "tau words"},
                                  {arg(mia_tau().path), "wrong words"}}) {
    SCOPED_TRACE(tau + " / " + pass);
    const auto r = run({"encrypt", "text", "-r", mia_pub, "-t", "x", "-o", "never.quvar", "--tau",
                        tau, "--tau-passphrase-env", "TAU_PASS"},
                       tau_env(pass));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: failed to load τ datum: " + tau + "\n");
    EXPECT_FALSE(fs::exists(tmp() / "never.quvar"));
  }
}

}  // namespace
}  // namespace quvar::testing::encrypt_e2e
