// decrypt text / file / stream (and dec, open) through the built program. Key files,
// containers and τ datum files are made with the format and crypto libraries, with small
// Argon2id costs.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <set>

#include "quvar/cli/output.hpp"
#include "quvar/common/base64.hpp"
#include "quvar/common/hex.hpp"
#include "quvar/common/secret.hpp"
#include "quvar/crypto/identity.hpp"
#include "quvar/crypto/suite.hpp"
#include "quvar/crypto/wrap.hpp"
#include "quvar/format/armor.hpp"
#include "quvar/format/container.hpp"
#include "quvar/format/key_files.hpp"
#include "quvar/format/tau_file.hpp"
#include "quvar/format/timestamp.hpp"
#include "quvar/provider/provider.hpp"
#include "support/child_process.hpp"
#include "support/quvar_fixture.hpp"

namespace quvar::cli {
namespace {

namespace fs = std::filesystem;
using crypto::SuiteId;
using quvar::testing::RunOptions;
using quvar::testing::RunResult;

const std::string kGreen = "\x1b[32m";
const std::string kYellow = "\x1b[33m";
const std::string kEnd = "\x1b[39m";
const std::string kPass = "correct horse battery";
const std::string kWarning =
    kYellow + "Message has a signature but no --verify-sender key was provided." + kEnd + "\n";

// A key bundle on disk (name.qkey, name.qpub) and what a sender needs in memory.
struct Bundle {
  std::string subject;
  SuiteId suite = SuiteId::PQ5;
  fs::path qkey, qpub;
  Bytes kem_public_key;
  SecretBytes sig_secret_key;
  Fingerprint fingerprint{};
};

struct Tau {
  std::array<std::uint8_t, 32> seed{};
  fs::path path;
};

// One programme run in a session of its own. With a terminal, a pseudo-terminal becomes its
// controlling terminal and each answer is typed once the terminal shows its prompt; what the
// programme wrote to its terminal is in .terminal.
using SessionRun = quvar::testing::ChildRun;

struct TtyAnswer {
  std::string prompt;
  std::string answer;
};

mode_t current_umask() {
  const mode_t m = ::umask(0);
  ::umask(m);
  return m;
}

class DecryptCommand : public quvar::testing::QuvarTest {
 protected:
  DecryptCommand() { write_file(pass_file(), kPass + "\n"); }

  fs::path pass_file() const { return tmp() / "pass.txt"; }

  Bundle make_bundle(const std::string& name, SuiteId suite = SuiteId::PQ5,
                     const std::string& passphrase = kPass) const {
    auto kem = provider_.kem_keypair(suite);
    auto sig = provider_.sig_keypair(suite);
    EXPECT_TRUE(kem.ok() && sig.ok());
    Bundle b;
    b.subject = name + "@example.org";
    b.suite = suite;
    b.qkey = tmp() / (name + ".qkey");
    b.qpub = tmp() / (name + ".qpub");
    b.kem_public_key = kem->public_key;
    b.fingerprint =
        crypto::identity_fingerprint({b.subject, {}, {}}, suite, kem->public_key, sig->public_key);

    format::QKeyFile key;
    key.suite_id = crypto::suite_number(suite);
    key.suite_name = std::string(crypto::suite_display_name(suite));
    key.subject = b.subject;
    key.key_id = "00000000-0000-4000-8000-00000000000" + std::to_string(name.size() % 10);
    key.fingerprint = hex_encode(b.fingerprint);
    key.kdf = *crypto::KdfParams::generate(256, 1, 1);
    key.kem_secret_encrypted = *crypto::wrap_secret(as_bytes(passphrase), kem->secret_key, key.kdf);
    key.sig_secret_encrypted = *crypto::wrap_secret(as_bytes(passphrase), sig->secret_key, key.kdf);
    key.kem_public_key = base64_encode(kem->public_key);
    key.sig_public_key = base64_encode(sig->public_key);
    key.key_usage.bits = 15;
    key.created_at = format::utc_timestamp_now();
    EXPECT_TRUE(format::write_key_file(b.qkey, key).ok());
    EXPECT_TRUE(format::save_pub_file(b.qpub, format::public_key_of(key)).ok());
    b.sig_secret_key = std::move(sig->secret_key);
    return b;
  }

  // A τ datum bound to `bound`'s fingerprint, wrapped under `passphrase`.
  Tau make_tau(const std::string& name, const Bundle& bound,
               const std::string& passphrase = "tau pass") const {
    Tau t;
    for (std::size_t i = 0; i < t.seed.size(); ++i)
      t.seed[i] = static_cast<std::uint8_t>(i * 7 + 1);
    t.path = tmp() / (name + ".qtau");
    format::QTauFile f;
    f.suite_id = 0x0200;
    f.suite_name = "MTE-PQ5";
    f.key_fingerprint = hex_encode(bound.fingerprint);
    f.section_count = 8;
    f.policy_label = "default";
    f.created_at = format::utc_timestamp_now();
    f.kdf = *crypto::KdfParams::generate(256, 1, 1);
    const std::string secret = format::tau_secret_to_json({base64_encode(t.seed), 0});
    f.tau_encrypted = *crypto::wrap_secret(as_bytes(passphrase), as_bytes(secret), f.kdf);
    EXPECT_TRUE(format::save_tau_file(t.path, f).ok());
    return t;
  }

  // A container for `to`, signed by `signer` when given, under `to`'s suite unless another is
  // named; MTE-PQ5 needs `tau`.
  Bytes seal(const Bundle& to, std::string_view plaintext, const Bundle* signer = nullptr,
             const Tau* tau = nullptr) const {
    format::SealRequest req;
    req.suite_id = to.suite;
    if (signer) {
      auto sig = provider_.sig_sign(to.suite, signer->sig_secret_key, as_bytes(plaintext));
      EXPECT_TRUE(sig.ok());
      req.signature = *sig;
      req.sender_fingerprint = signer->fingerprint;
    }
    req.recipient_kem_public_key = to.kem_public_key;
    req.recipient_fingerprint = to.fingerprint;
    req.binding_fingerprint = to.fingerprint;
    req.plaintext = as_bytes(plaintext);
    req.provider = &provider_;
    if (tau) {
      req.decoding_seed = format::View32(tau->seed);
      req.section_count = 8;
    }
    auto sealed = format::seal_container(std::move(req));
    EXPECT_TRUE(sealed.ok()) << sealed.error().message();
    return sealed.ok() ? *sealed : Bytes{};
  }

  fs::path put(const std::string& name, ByteView bytes) const {
    write_file(tmp() / name, std::string(as_text(bytes)));
    return tmp() / name;
  }
  fs::path put_armored(const std::string& name, ByteView bytes,
                       format::ArmorKind kind = format::ArmorKind::Message) const {
    write_file(tmp() / name, format::armor_encode(bytes, kind));
    return tmp() / name;
  }

  std::set<std::string> listing() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(tmp())) names.insert(e.path().filename());
    return names;
  }

  static std::string p(const fs::path& path) { return path.string(); }

  SessionRun run_session(const std::vector<std::string>& args, std::vector<TtyAnswer> answers,
                         bool with_tty = true, const std::string& stdin_data = "") const;

  provider::OqsProvider provider_;
};

SessionRun DecryptCommand::run_session(const std::vector<std::string>& args,
                                       std::vector<TtyAnswer> answers, bool with_tty,
                                       const std::string& stdin_data) const {
  using namespace quvar::testing;
  ChildOptions o{.env = {{"HOME", user_home().string()}},
                 .cwd = tmp(),
                 .session = with_tty ? Session::Terminal : Session::NoTerminal,
                 .stdin_data = stdin_data,
                 .timeout = std::chrono::seconds(60)};
  for (const TtyAnswer& a : answers) o.answers.push_back({a.prompt, a.answer + "\n"});
  SessionRun run = run_program(quvar_binary(), args, std::move(o));
  // A prompt that never came: fail instead of hanging.
  if (run.timed_out) ADD_FAILURE() << "timed out; terminal so far: " << run.terminal;
  return run;
}

std::string bytes_text(const Bytes& b) {
  return std::string(as_text(b));
}

// ---------------------------------------------------------------------------------------------
// The three forms and their aliases deliver the plaintext unchanged.

TEST_F(DecryptCommand, EveryFormAndAliasDeliversThePlaintextOfEverySuite) {
  const std::string plaintext("binary\0payload\xff\n without a final newline", 40);
  for (SuiteId suite : {SuiteId::PQ3, SuiteId::PQ5, SuiteId::PQ5Slh}) {
    SCOPED_TRACE(std::string(crypto::suite_display_name(suite)));
    const Bundle alice = make_bundle("alice", suite);
    const fs::path in = put("msg.quvar", seal(alice, plaintext));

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
      EXPECT_EQ(r.out, kGreen + "Decrypted to " + p(tmp() / "msg") + kEnd + "\n");
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(read_file(tmp() / "msg"), plaintext);
      EXPECT_EQ(mode_of(tmp() / "msg"), 0666u & ~current_umask());
      fs::remove(tmp() / "msg");

      RunOptions opts;
      opts.stdin_data = read_file(in);
      const RunResult s = run({cmd, "stream", "-k", p(alice.qkey), "--passphrase-file",
                               p(pass_file()), "--stdin", "--stdout"},
                              opts);
      EXPECT_EQ(s.status, 0) << s.err;
      EXPECT_EQ(s.out, plaintext);
      EXPECT_EQ(s.err, "");
    }
    EXPECT_FALSE(fs::exists(tmp() / "msg.tmp"));
  }
}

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
  tampered[tampered.size() - 5] ^= 0x01;
  put("tampered.quvar", tampered);
  Bytes unknown_suite = seal(alice, "suite");
  unknown_suite[9] = 0x03;  // suite id 0x0300
  unknown_suite[10] = 0x00;
  put("suite.quvar", unknown_suite);
  put("junk.quvar", as_bytes(std::string(200, 'x')));
  write_file(tmp() / "cut.asc", "-----BEGIN QUVAR MESSAGE-----\nAAAA\n");
  write_file(tmp() / "wrong.txt", "wrong passphrase\n");
  format::QPubFile broken = format::public_key_of(*format::load_key_file(bob.qkey));
  broken.sig_public_key = "not base64!";
  ASSERT_TRUE(format::save_pub_file(tmp() / "broken.qpub", broken).ok());
  const Bundle mallory = make_bundle("mallory");

  const std::string pass = p(pass_file());
  struct Case {
    std::string name;
    std::vector<std::string> args;  // after "-k KEY -i INPUT"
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
  for (const auto& c : cases) {
    for (const std::string form : {"text", "file"}) {
      SCOPED_TRACE(c.name + " (" + form + ")");
      const auto before = listing();
      std::vector<std::string> args = {"decrypt", form, "-k", c.key, "-i", c.input};
      args.insert(args.end(), c.args.begin(), c.args.end());
      if (std::find(c.args.begin(), c.args.end(), "--passphrase-file") == c.args.end())
        args.insert(args.end(), {"--passphrase-file", pass});
      args.insert(args.end(), {"--out", "out.bin"});
      const RunResult r = run(args);
      EXPECT_EQ(r.status, 1);
      // The provider's own words after the prefix are its business.
      if (c.message.back() == ' ')
        EXPECT_EQ(r.err.rfind("error: " + c.message, 0), 0u) << r.err;
      else
        EXPECT_EQ(r.err, "error: " + c.message + "\n");
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(listing(), before);
    }
  }
}

TEST_F(DecryptCommand, ExistingOutputNeedsForceAndTheInputIsNeverItsOwnOutput) {
  const Bundle alice = make_bundle("alice");
  const fs::path in = put("msg.quvar", seal(alice, "fresh"));
  const std::string container = read_file(in);
  write_file(tmp() / "msg", "old");
  const std::string pass = p(pass_file());

  // Without --force the old file stays; file takes its own or the global --force, text only
  // the global one.
  RunResult r =
      run({"decrypt", "file", "-k", p(alice.qkey), "-i", "msg.quvar", "--passphrase-file", pass});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: file already exists: msg. Use --force to overwrite.\n");
  EXPECT_EQ(read_file(tmp() / "msg"), "old");
  r = run({"decrypt", "text", "-k", p(alice.qkey), "-i", "msg.quvar", "--out", "msg",
           "--passphrase-file", pass});
  EXPECT_EQ(r.err, "error: file already exists: msg. Use --force to overwrite.\n");
  EXPECT_EQ(read_file(tmp() / "msg"), "old");

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"decrypt", "file", "--force"},
        std::vector<std::string>{"-f", "decrypt", "file"},
        std::vector<std::string>{"decrypt", "text", "--out", "msg", "--force"},
        std::vector<std::string>{"--force", "dec", "text", "--out", "msg"}}) {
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
    EXPECT_EQ(read_file(in), container);
    EXPECT_EQ(read_file(alice.qkey), key_text);
  }
  // With --stdout the --out path is not written, so it may name the input.
  r = run({"decrypt", "text", "--stdout", "--out", "msg.quvar", "-k", p(alice.qkey), "-i",
           "msg.quvar", "--passphrase-file", pass});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "fresh");
}

// ---------------------------------------------------------------------------------------------
// The sender signature policy.

TEST_F(DecryptCommand, SignaturePolicyOutputs) {
  const Bundle alice = make_bundle("alice");
  const Bundle bob = make_bundle("bob");
  put("signed.quvar", seal(alice, "from bob", &bob));
  put("plain.quvar", seal(alice, "from nobody"));
  const std::string pass = p(pass_file());
  const std::string valid = kGreen + "Signature valid — from 'bob@example.org'" + kEnd + "\n";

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
  for (const auto& c : cases) {
    fs::remove(tmp() / "out.txt");
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-k", p(alice.qkey), "--passphrase-file", pass});
    const RunResult r = run(args);
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    EXPECT_EQ(r.status, 0) << shown << r.err;
    EXPECT_EQ(r.out, c.out) << shown;
    EXPECT_EQ(r.err, c.err) << shown;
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
  const Bytes c = seal(alice, "meta", &bob);
  put("m.quvar", c);
  const auto parsed = *format::parse_container(c);
  const std::string sender = hex_encode(bob.fingerprint);
  const std::string recipient = hex_encode(alice.fingerprint);
  const std::string base[] = {
      "-k",           p(alice.qkey),     "-i", "m.quvar", "--passphrase-file",
      p(pass_file()), "--allow-unsigned"};
  auto with = [&](std::vector<std::string> head) {
    head.insert(head.end(), std::begin(base), std::end(base));
    return head;
  };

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
    ASSERT_EQ(r.out.rfind("meta{\n", 0), 0u) << r.out;
    EXPECT_EQ(r.out.substr(4), expected.dump(2) + "\n");
  }

  // With --out the report follows the confirmation line.
  r = run(with({"decrypt", "text", "--show-metadata", "--out", "plain.txt"}));
  EXPECT_EQ(r.out, kGreen + "Decrypted to plain.txt" + kEnd + "\n" + table);
  fs::remove(tmp() / "plain.txt");
  r = run(with({"-q", "decrypt", "text", "--json", "--out", "plain.txt"}));
  EXPECT_EQ(r.out, expected.dump(2) + "\n");
  EXPECT_EQ(read_file(tmp() / "plain.txt"), "meta");

  // Unsigned: zeros for the sender.
  put("u.quvar", seal(alice, "u"));
  r = run({"decrypt", "text", "--json", "-k", p(alice.qkey), "-i", "u.quvar", "--passphrase-file",
           p(pass_file())});
  const Json j = Json::parse(r.out.substr(1));
  EXPECT_EQ(j["sender_fingerprint"], std::string(64, '0'));
  EXPECT_EQ(j["signed"], false);
}

TEST_F(DecryptCommand, FileMetadataTableOrJsonWithTheOutputPath) {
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
  const std::string done = kGreen + "Decrypted to f" + kEnd + "\n";

  RunResult r = run(with({"decrypt", "file", "--show-metadata"}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, done +
                       render_table({{"Suite", "PQ3"},
                                     {"Signed", "no"},
                                     {"Payload bytes", std::to_string(parsed.payload_length)}},
                                    false) +
                       "\n");

  const Json expected = {
      {"out", "f"}, {"payload_bytes", parsed.payload_length}, {"signed", false}, {"suite", "PQ3"}};
  r = run(with({"decrypt", "file", "--show-metadata", "--json"}));
  EXPECT_EQ(r.out, done + expected.dump(2) + "\n");
  r = run(with({"--json", "-q", "dec", "file"}));
  EXPECT_EQ(r.out, expected.dump(2) + "\n");
  EXPECT_EQ(read_file(tmp() / "f"), "file meta");
}

// ---------------------------------------------------------------------------------------------
// Passphrases from the terminal, and τ datum files for MTE-PQ5.

TEST_F(DecryptCommand, UnusableKeyPassphraseSourcesFallBackToTheTerminal) {
  const Bundle alice = make_bundle("alice");
  put("m.quvar", seal(alice, "typed"));
  for (const std::vector<std::string>& source :
       {std::vector<std::string>{"--passphrase-file", "missing.txt"},
        std::vector<std::string>{"--passphrase-env", "UNSET_VARIABLE"},
        std::vector<std::string>{}}) {
    std::vector<std::string> args = {"decrypt", "text", "-k", p(alice.qkey), "-i", "m.quvar"};
    args.insert(args.end(), source.begin(), source.end());
    const SessionRun typed = run_session(args, {{"Key passphrase: ", kPass}});
    EXPECT_EQ(typed.result.status, 0) << typed.result.err;
    EXPECT_EQ(typed.result.out, "typed");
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
  opts.env = {{"MY_KEY_PASS", kPass}};
  const RunResult env =
      run({"open", "-k", p(alice.qkey), "-i", "m.quvar", "--passphrase-env", "MY_KEY_PASS"}, opts);
  EXPECT_EQ(env.status, 0) << env.err;
  EXPECT_EQ(env.out, "typed");
}

TEST_F(DecryptCommand, StreamAsksOnTheTerminalOnceAndReadsOnlyStandardInput) {
  const Bundle alice = make_bundle("alice");
  const std::string container = bytes_text(seal(alice, "streamed"));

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
  const Tau tau = make_tau("alice", alice);
  const Tau bobs_tau = make_tau("bob", bob);
  put("mte.quvar", seal(alice, "structured", nullptr, &tau));
  const std::vector<std::string> base = {"-k",        p(alice.qkey),       "-i",
                                         "mte.quvar", "--passphrase-file", p(pass_file())};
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
  EXPECT_EQ(read_file(tmp() / "mte"), "structured");
  EXPECT_NE(r.result.out.find("MTE-PQ5"), std::string::npos);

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
  r = run_session(
      {"decrypt", "file", "-k", p(alice.qkey), "-i", "mte.quvar", "--passphrase-file", "wrong.txt"},
      {}, false);
  EXPECT_EQ(r.result.err, "error: bad passphrase or corrupted key file\n");

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(tmp() / "mte");
    const auto before = listing();
    r = run_session(with({"decrypt", "file"}, c.tail), c.answers, c.tty);
    EXPECT_EQ(r.result.status, 1);
    EXPECT_EQ(r.result.err, "error: " + c.message + "\n");
    EXPECT_EQ(listing(), before);
  }

  // The stream form has no τ: always an authentication failure.
  RunOptions opts;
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
  const std::string original("report\0with binary \xfe bytes\n", 28);
  write_file(tmp() / "report.bin", original);
  RunOptions env;
  env.env = {{"TAU_PASS", kPass}};
  const RunResult e =
      run({"encrypt", "file", "--recipient", "alice_example_org.qpub", "--input", "report.bin",
           "--sign-key", "bob_example_org.qkey", "--sign-passphrase-file", p(pass_file()), "--tau",
           "alice_example_org.qtau", "--tau-passphrase-env", "TAU_PASS"},
          env);
  ASSERT_EQ(e.status, 0) << e.err;
  fs::rename(tmp() / "report.bin", tmp() / "original.bin");

  const SessionRun d = run_session(
      {"decrypt", "file", "-k", "alice_example_org.qkey", "-i", "report.bin.quvar",
       "--passphrase-file", p(pass_file()), "--tau", "alice_example_org.qtau", "--verify-sender",
       "bob_example_org.qpub", "--require-signature", "--show-metadata", "--json"},
      {{"τ passphrase: ", kPass}});
  ASSERT_EQ(d.result.status, 0) << d.result.err;
  EXPECT_EQ(read_file(tmp() / "report.bin"), original);
  const std::string head = kGreen + "Signature valid — from 'bob@example.org'" + kEnd + "\n" +
                           kGreen + "Decrypted to report.bin" + kEnd + "\n";
  ASSERT_EQ(d.result.out.rfind(head, 0), 0u) << d.result.out;
  const Json report = Json::parse(d.result.out.substr(head.size()));
  EXPECT_EQ(report["out"], "report.bin");
  EXPECT_EQ(report["signed"], true);
  EXPECT_EQ(report["suite"], "MTE-PQ5");
  EXPECT_EQ(d.result.err, "");
}

TEST_F(DecryptCommand, TauIsIgnoredForOtherSuites) {
  const Bundle alice = make_bundle("alice");
  put("m.quvar", seal(alice, "plain suite"));
  const RunResult r = run({"decrypt", "text", "-k", p(alice.qkey), "-i", "m.quvar",
                           "--passphrase-file", p(pass_file()), "--tau", "does-not-exist.qtau"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "plain suite");
}

TEST_F(DecryptCommand, RunContextErrorsComeFirst) {
  for (const std::string form : {"text", "file", "stream"}) {
    std::vector<std::string> args = {"--provider", "mock", "decrypt", form, "-k", "none.qkey"};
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
  EXPECT_EQ(f.err, "error: failed to write temp file no/such/dir/out.tmp\n");
}

}  // namespace
}  // namespace quvar::cli
