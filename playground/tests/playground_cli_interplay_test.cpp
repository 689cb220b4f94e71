// The command line and the playground's routes read each other's keys and containers.
#include "playground_crypto_fixture.hpp"

namespace quvar::testing::playground_crypto {
namespace {

// The command line and the playground read each other's keys and containers.
class PlaygroundAndCommandLine : public PlaygroundCrypto {
 protected:
  // Returns the full path, but the tests mostly pass the bare name, which resolves because quvar()
  // runs in this directory.
  fs::path put(const std::string& name, const std::string& text) {
    write_file(dir_ / name, text);
    return dir_ / name;
  }
  // HOME points inside the temp dir and the working directory is the temp dir, so relative names
  // written by put() are found.
  RunResult quvar(std::vector<std::string> args) {
    RunOptions o;
    o.env = {{"HOME", (dir_ / "home").string()}};
    o.cwd = dir_.path();
    return run_quvar(args, o);
  }
  TempDir dir_;
};

TEST_F(PlaygroundAndCommandLine, RouteKeysAndContainersOpenWithTheCommands) {
  // mte-pq5 is left out here; it needs a τ datum and is exercised by the next test.
  for (const std::string suite : {"pq3", "pq5", "pq5-slh"}) {
    const Bundle& b = bundle(suite);
    put("alice.qkey", b.qkey);
    put("alice.qpub", b.qpub);
    // The trailing newline in the file must not become part of the passphrase, or the route-made
    // key, wrapped under "pw", would not open.
    put("pass.txt", "pw\n");
    // A container sealed by the route opens with decrypt text.
    const Json sealed = encrypt(
        b, {{"plaintext", "from the page"}, {"sign_key", b.qkey}, {"sign_passphrase", "pw"}});
    // The armored form goes to the command line as a .asc file.
    put("m.quvar.asc", sealed["ciphertext_armored"]);
    const RunResult opened =
        quvar({"decrypt", "text", "-k", "alice.qkey", "-i", "m.quvar.asc", "--passphrase-file",
               "pass.txt", "--verify-sender", "alice.qpub"});
    EXPECT_EQ(opened.status, 0) << suite << ": " << opened.err;
    EXPECT_NE(opened.out.find("from the page"), std::string::npos) << suite << ": " << opened.out;
    // A container sealed by encrypt text to the route's public key opens through the route.
    const RunResult sealed_cli =
        quvar({"encrypt", "text", "-r", "alice.qpub", "-t", "from the shell", "-o", "c.quvar"});
    ASSERT_EQ(sealed_cli.status, 0) << suite << ": " << sealed_cli.err;
    // The raw bytes the command wrote are sent to the route as Base64.
    const Json back =
        decrypt(b, {{"ciphertext_b64", base64_encode(to_bytes(read_file(dir_ / "c.quvar")))}});
    EXPECT_EQ(back["plaintext"], "from the shell") << suite << ": " << back;
    // Removed so each suite's encrypt writes a fresh c.quvar rather than finding the previous
    // suite's file.
    fs::remove(dir_ / "c.quvar");
  }
}

TEST_F(PlaygroundAndCommandLine, AnMtePq5ContainerFromTheRouteOpensWithItsDatumOnTheCommandLine) {
  const Bundle& mte = bundle("mte-pq5");
  put("mia.qkey", mte.qkey);
  put("mia.qtau", mte.qtau.get<std::string>());
  put("pass.txt", "pw\n");
  // The container is sealed with the datum and its own passphrase "pw".
  const Json sealed =
      encrypt(mte, {{"plaintext", "structured"}, {"tau_json", mte.qtau}, {"tau_passphrase", "pw"}});
  // The raw container bytes, decoded from Base64, are written rather than the armor.
  write_file(dir_ / "m.quvar",
             std::string(as_text(*base64_decode(sealed["ciphertext_b64"].get<std::string>()))));
  // Runs under a terminal: even with the key's passphrase in a file, the command prompts, and the
  // test answers "pw".
  TtyOptions o;
  o.env = {{"HOME", (dir_ / "home").string()}};
  o.cwd = dir_.path();
  TtySession session({"decrypt", "text", "-k", "mia.qkey", "--tau", "mia.qtau", "-i", "m.quvar",
                      "--passphrase-file", "pass.txt"},
                     o);
  ASSERT_TRUE(session.expect("passphrase: ")) << session.transcript();
  session.type("pw\n");
  const RunResult r = session.finish();
  EXPECT_EQ(r.status, 0) << session.transcript();
  EXPECT_NE(r.out.find("structured"), std::string::npos) << r.out;

  // And the reverse: sealed by encrypt text with the datum, opened by the route.
  put("mia.qpub", mte.qpub);
  RunOptions ro;
  // TAU_PASS is read by the command because --tau-passphrase-env names it.
  ro.env = {{"HOME", (dir_ / "home").string()}, {"TAU_PASS", "pw"}};
  ro.cwd = dir_.path();
  const RunResult sealed_cli =
      run_quvar({"encrypt", "text", "-r", "mia.qpub", "--tau", "mia.qtau", "--tau-passphrase-env",
                 "TAU_PASS", "-t", "from the shell", "-o", "c.quvar"},
                ro);
  ASSERT_EQ(sealed_cli.status, 0) << sealed_cli.err;
  // No tau_passphrase is sent; the route falls back to the bundle's passphrase "pw", which is also
  // the datum's.
  const Json back =
      decrypt(mte, {{"ciphertext_b64", base64_encode(to_bytes(read_file(dir_ / "c.quvar")))},
                    {"tau_json", mte.qtau}});
  EXPECT_EQ(back["plaintext"], "from the shell") << back;
  EXPECT_EQ(back["suite"], "MTE-PQ5");
}

TEST_F(PlaygroundAndCommandLine, CommandLineKeysWorkInTheRoutes) {
  put("pass.txt", "shell pw\n");
  const RunResult made =
      quvar({"keygen", "--subject", "sam@example.org", "--suite", "pq5", "--passphrase-file",
             "pass.txt", "--out-dir", dir_.path().string(), "--kdf-memory", "256", "--kdf-time",
             "1", "--kdf-threads", "1", "--quiet"});
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string qkey = read_file(dir_ / "sam_example_org.qkey");
  const std::string qpub = read_file(dir_ / "sam_example_org.qpub");
  // call() is used directly because bundle() only knows keys made by the route.
  const Json sealed = call("/api/encrypt/text", {{"plaintext", "to sam"},
                                                 {"recipient_qpub", qpub},
                                                 {"sign_key", qkey},
                                                 {"sign_passphrase", "shell pw"}});
  ASSERT_EQ(sealed["ok"], true) << sealed;
  put("m.quvar.asc", sealed["ciphertext_armored"]);
  const RunResult opened = quvar({"decrypt", "text", "-k", "sam_example_org.qkey", "-i",
                                  "m.quvar.asc", "--passphrase-file", "pass.txt"});
  EXPECT_EQ(opened.status, 0) << opened.err;
  EXPECT_NE(opened.out.find("to sam"), std::string::npos);
  // The command-line public record serves as the sender check, so a true signature_valid shows the
  // route accepts its fingerprint.
  const Json opened_here =
      call("/api/decrypt/text", {{"ciphertext_armored", sealed["ciphertext_armored"]},
                                 {"recipient_qkey", qkey},
                                 {"passphrase", "shell pw"},
                                 {"verify_sender_qpub", qpub}});
  EXPECT_EQ(opened_here["signature_valid"], true) << opened_here;
  const Json inspected = call("/api/keys/inspect", {{"key_json", qkey}});
  EXPECT_EQ(inspected["kdf_memory_cost"], 256);
}

}  // namespace
}  // namespace quvar::testing::playground_crypto
