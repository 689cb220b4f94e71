// encrypt stream, the passphrase prompts and round trips through decrypt, through the built
// program.
#include "encrypt_command_fixture.hpp"

namespace quvar::testing::encrypt_e2e {
namespace {

// ---- encrypt stream ----

TEST_F(EncryptTest, StreamCopiesStandardInputIntoAContainerOnStandardOutput) {
  const std::string data = std::string("line one\n\0\x01\x02", 12) + std::string(70000, 'q');
  for (const auto& args :
       {std::vector<std::string>{"encrypt", "stream", "-r", arg(alice().pub_path)},
        {"enc", "stream", "-r", arg(alice().pub_path), "--stdin", "--stdout"},
        {"--json", "encrypt", "stream", "-r", arg(alice().pub_path)}}) {
    SCOPED_TRACE(args[0]);
    const auto r = run(args, input(data));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const Opened o = open_as(r.out, alice());  // throws on anything after the container
    EXPECT_EQ(o.plaintext(), data);
    EXPECT_FALSE(o.message.is_signed);
  }
  const auto empty = run({"encrypt", "stream", "-r", arg(alice().pub_path)});
  ASSERT_EQ(empty.status, 0) << empty.err;
  EXPECT_EQ(open_as(empty.out, alice()).plaintext(), "");
}

TEST_F(EncryptTest, AClosedStandardOutputIsReportedWithTheOsError) {
  RunOptions o;
  o.stdout_closed = true;
  o.stdin_data = "x";
  for (const auto& args :
       {std::vector<std::string>{"encrypt", "text", "-r", arg(alice().pub_path), "-t", "x"},
        {"encrypt", "stream", "-r", arg(alice().pub_path)}}) {
    SCOPED_TRACE(args[1]);
    const auto r = run(args, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "error: Broken pipe (os error 32)\n");
  }
}

// ---- prompts ----

TEST_F(EncryptTest, PassphrasesNotGivenOtherwiseAreAskedOnTheTerminal) {
  // The signing key's passphrase.
  {
    TtySession s = on_terminal({"encrypt", "text", "-r", arg(alice().pub_path), "-t", "typed", "-o",
                                "signed.quvar", "--sign-key", arg(bob().key_path)});
    ASSERT_TRUE(s.expect("Signing key passphrase: ")) << s.transcript();
    s.type(bob().passphrase + "\n");
    const auto r = s.finish();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find(bob().passphrase), std::string::npos);  // typed without echo
    const Opened o = open_as(read_file(tmp() / "signed.quvar"), alice());
    EXPECT_TRUE(o.message.is_signed);
    EXPECT_EQ(o.message.sender_fingerprint.hex(), bob().key.fingerprint);
  }
  // The τ datum's passphrase when no variable names it.
  {
    TtySession s = on_terminal({"encrypt", "text", "-r", arg(mia().pub_path), "-t", "typed", "-o",
                                "mte.quvar", "--tau", arg(mia_tau().path)});
    ASSERT_TRUE(s.expect("\u03c4 passphrase: ")) << s.transcript();
    s.type(mia().passphrase + "\n");
    const auto r = s.finish();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(open_as(read_file(tmp() / "mte.quvar"), mia(), &mia_tau()).plaintext(), "typed");
  }
}

// ---- round trips through decrypt ----

TEST_F(EncryptTest, WhatEncryptWritesDecryptGivesBack) {
  std::string binary;
  for (int i = 0; i < 3000; ++i) binary.push_back(static_cast<char>((i * 37) % 256));
  write_file(tmp() / "blob.bin", binary);
  const auto alice_pub = arg(alice().pub_path);
  const auto alice_key = arg(alice().key_path);
  const auto pass = arg(alice().pass_path);

  // file -> decrypt file, armored and raw.
  for (const bool armor : {false, true}) {
    SCOPED_TRACE(armor ? "armored" : "raw");
    std::vector<std::string> args = {"encrypt", "file",     "-r",     alice_pub,
                                     "-i",      "blob.bin", "--force"};
    if (armor) args.push_back("--armor");
    ASSERT_EQ(run(args).status, 0);
    const std::string sealed = armor ? "blob.bin.quvar.asc" : "blob.bin.quvar";
    const auto d = run({"decrypt", "file", "-k", alice_key, "-i", sealed, "-o", "back.bin",
                        "--passphrase-file", pass, "--force"});
    ASSERT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(read_file(tmp() / "back.bin"), binary);
  }

  // text from standard input -> decrypt text to standard output.
  const auto t =
      run({"encrypt", "text", "-r", alice_pub, "--stdin", "-o", "t.quvar"}, input(binary));
  ASSERT_EQ(t.status, 0) << t.err;
  const auto dt = run(
      {"decrypt", "text", "-k", alice_key, "-i", "t.quvar", "--passphrase-file", pass, "--stdout"});
  ASSERT_EQ(dt.status, 0) << dt.err;
  EXPECT_EQ(dt.out, binary);

  // stream -> decrypt stream.
  const auto st = run({"enc", "stream", "-r", alice_pub}, input(binary));
  ASSERT_EQ(st.status, 0) << st.err;
  const auto ds =
      run({"decrypt", "stream", "-k", alice_key, "--passphrase-file", pass}, input(st.out));
  ASSERT_EQ(ds.status, 0) << ds.err;
  EXPECT_EQ(ds.out, binary);
}

TEST_F(EncryptTest, DecryptAcceptsTheSignatureFromTheSenderOnly) {
  const auto r =
      run({"encrypt", "text", "-r", arg(alice().pub_path), "-t", "from bob", "-o", "signed.quvar",
           "--sign-key", arg(bob().key_path), "--sign-passphrase-file", arg(bob().pass_path)});
  ASSERT_EQ(r.status, 0) << r.err;
  auto decrypt = [&](const Bundle& sender) {
    return run({"decrypt", "text", "-k", arg(alice().key_path), "-i", "signed.quvar",
                "--passphrase-file", arg(alice().pass_path), "--verify-sender",
                arg(sender.pub_path), "--require-signature", "--stdout"});
  };
  const auto from_bob = decrypt(bob());
  EXPECT_EQ(from_bob.status, 0) << from_bob.err;
  EXPECT_TRUE(from_bob.out.ends_with("from bob")) << from_bob.out;  // after decrypt's verdict
  const auto from_alice = decrypt(alice());
  EXPECT_NE(from_alice.status, 0);
  EXPECT_EQ(from_alice.out, "");
}

TEST_F(EncryptTest, AnMteContainerDecryptsWithTheTauDatum) {
  const auto r =
      run({"encrypt", "text", "-r", arg(mia().pub_path), "-t", "enveloped", "-o", "mte.quvar",
           "--tau", arg(mia_tau().path), "--tau-passphrase-env", "TAU_PASS"},
          tau_env(mia().passphrase));
  ASSERT_EQ(r.status, 0) << r.err;
  // decrypt asks the τ passphrase on the terminal.
  TtySession s = on_terminal({"decrypt", "text", "-k", arg(mia().key_path), "-i", "mte.quvar",
                              "--passphrase-file", arg(mia().pass_path), "--tau",
                              arg(mia_tau().path), "--stdout"});
  ASSERT_TRUE(s.expect("\u03c4 passphrase: ")) << s.transcript();
  s.type(mia().passphrase + "\n");
  const auto d = s.finish();
  ASSERT_EQ(d.status, 0) << d.err;
  EXPECT_EQ(d.out, "enveloped");
}

}  // namespace
}  // namespace quvar::testing::encrypt_e2e
