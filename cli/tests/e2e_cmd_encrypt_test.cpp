// encrypt text / file / stream, their enc twins and seal, through the built program. The
// containers written are opened again with the recipient's secret through the format library,
// so every test checks what a recipient would actually get.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "encrypt_fixture.hpp"
#include "quvar/cli/output.hpp"
#include "quvar/crypto/identity.hpp"
#include "quvar/format/inspect.hpp"
#include "support/quvar_fixture.hpp"
#include "support/temp_dir.hpp"
#include "support/tty_session.hpp"

namespace quvar::testing {
namespace {

using namespace encrypt;
namespace fs = std::filesystem;
using crypto::SuiteId;
using Json = nlohmann::json;

std::string green(const std::string& s) {
  return "\x1b[32m" + s + "\x1b[39m";
}

const std::string kZeroFingerprint(64, '0');

class EncryptTest : public QuvarTest {
 protected:
  static void SetUpTestSuite() {
    keys_ = new TempDir();
    const fs::path d = keys_->path();
    alice_ = new Bundle(keygen(d, "alice", "pq5", "open sesame"));
    bob_ = new Bundle(keygen(d, "bob", "pq5", "bob's secret"));
    carol_ = new Bundle(keygen(d, "carol", "pq3", "carol's secret"));
    // The τ datum of an MTE-PQ5 bundle shares the bundle's passphrase.
    mia_ = new Bundle(keygen(d, "mia", "mte-pq5", "tau words"));
  }
  static void TearDownTestSuite() {
    delete mia_;
    delete carol_;
    delete bob_;
    delete alice_;
    delete keys_;
  }

  static const Bundle& alice() { return *alice_; }
  static const Bundle& bob() { return *bob_; }
  static const Bundle& carol() { return *carol_; }
  static const Bundle& mia() { return *mia_; }
  static const Tau& mia_tau() { return *mia_->tau; }

  static std::string arg(const fs::path& p) { return p.string(); }
  static RunOptions input(std::string data) {
    RunOptions o;
    o.stdin_data = std::move(data);
    return o;
  }
  // The program with a pseudo-terminal as its controlling terminal, for the prompts.
  TtySession on_terminal(const std::vector<std::string>& args) const {
    TtyOptions o;
    o.env = {{"HOME", user_home().string()}};
    o.cwd = tmp();
    return TtySession(args, o);
  }
  static RunOptions tau_env(const std::string& value) {
    RunOptions o;
    o.env.push_back({"TAU_PASS", value});
    return o;
  }

 private:
  static inline TempDir* keys_ = nullptr;
  static inline Bundle* alice_ = nullptr;
  static inline Bundle* bob_ = nullptr;
  static inline Bundle* carol_ = nullptr;
  static inline Bundle* mia_ = nullptr;
};

// ---- encrypt text ----

TEST_F(EncryptTest, TextToFileOpensForTheRecipientAndPrintsTheSummary) {
  // The three spellings of the command behave alike: same lines, same kind of container.
  std::optional<std::string> first_stdout;
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"encrypt", "text"}, {"enc", "text"}, {"seal"}}) {
    SCOPED_TRACE(command.front());
    fs::remove(tmp() / "msg.quvar");
    auto args = command;
    args.insert(args.end(),
                {"-r", arg(alice().pub_path), "--text", "Hello Alice!", "--out", "msg.quvar"});
    const auto r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string container = read_file(tmp() / "msg.quvar");
    const Opened o = open_as(container, alice());
    EXPECT_EQ(o.plaintext(), "Hello Alice!");
    EXPECT_EQ(o.parsed.suite_id, 0x0101);
    EXPECT_FALSE(o.message.is_signed);
    EXPECT_EQ(o.message.sender_fingerprint.hex(), kZeroFingerprint);
    EXPECT_EQ(o.message.recipient_fingerprint.hex(), alice().key.fingerprint);
    EXPECT_FALSE(inspect(container)->has_mte_envelope);

    const std::string table =
        cli::render_table({{"Recipient", "alice@example.org"},
                           {"Suite", "PQ5"},
                           {"Size", std::to_string(container.size()) + " bytes"},
                           {"Signed", "no"}},
                          false);
    EXPECT_EQ(r.out, green("Encrypted to msg.quvar") + "\n" + table + "\n");
    if (first_stdout) {
      EXPECT_EQ(r.out, *first_stdout);
    }
    first_stdout = r.out;
  }
}

TEST_F(EncryptTest, TextWithoutOutWritesTheContainerAloneToStandardOutput) {
  struct Case {
    std::string name;
    std::vector<std::string> before, after;
    bool armored;
  };
  const std::vector<Case> cases = {
      {"plain", {}, {}, false},
      {"json asks for no summary without --out", {}, {"--json"}, false},
      {"global json", {"--json"}, {}, false},
      {"armor", {}, {"--armor"}, true},
      // --stdout wins over --out: the file is not written and nothing follows the container.
      {"stdout beats out", {}, {"--stdout", "--out", "never.quvar", "--json"}, false},
      {"stdout beats out, armored", {"-q"}, {"--stdout", "--armor", "-o", "never.quvar"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.before;
    args.insert(args.end(), {"encrypt", "text", "-r", arg(alice().pub_path), "-t", "hi"});
    args.insert(args.end(), c.after.begin(), c.after.end());
    const auto r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(open_as(r.out, alice()).plaintext(), "hi");
    if (c.armored) {
      EXPECT_EQ(r.out.rfind("-----BEGIN QUVAR MESSAGE-----\n", 0), 0u);
      EXPECT_TRUE(r.out.ends_with("-----END QUVAR MESSAGE-----\n"));
    } else {
      EXPECT_EQ(r.out.rfind("QUVAR", 0), 0u);  // raw; open_as refuses trailing bytes
    }
    EXPECT_FALSE(fs::exists(tmp() / "never.quvar"));
    EXPECT_FALSE(fs::exists(tmp() / "never.quvar.tmp"));
  }
}

TEST_F(EncryptTest, TextPlaintextComesFromTextElseStandardInput) {
  struct Case {
    std::string name;
    std::vector<std::string> extra;
    std::string stdin_data;
    std::string plaintext;
  };
  const std::vector<Case> cases = {
      {"empty text", {"--text", ""}, "", ""},
      {"text wins over stdin", {"--text", "from arg", "--stdin"}, "from stdin", "from arg"},
      {"stdin flag, empty input", {"--stdin"}, "", ""},
      {"stdin flag", {"--stdin"}, std::string("a\0b\n", 4), std::string("a\0b\n", 4)},
      {"no flag still reads stdin", {}, "piped", "piped"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"encrypt", "text", "-r", arg(alice().pub_path)};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const auto r = run(args, input(c.stdin_data));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(open_as(r.out, alice()).plaintext(), c.plaintext);
  }

  const auto none = run({"encrypt", "text", "-r", arg(alice().pub_path)});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "error: no input: use --text <text> or --stdin\n");
}

TEST_F(EncryptTest, TextSummaryAsJsonAndUnderQuiet) {
  const std::vector<std::string> base = {
      "encrypt", "text", "-r", arg(alice().pub_path), "-t", "payload", "-o", "m.asc", "--armor"};
  auto with = [&](std::vector<std::string> extra, bool global_first = false) {
    std::vector<std::string> args = base;
    if (global_first)
      args.insert(args.begin(), extra.begin(), extra.end());
    else
      args.insert(args.end(), extra.begin(), extra.end());
    fs::remove(tmp() / "m.asc");
    return run(args);
  };

  const auto json = with({"--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  const std::string armored = read_file(tmp() / "m.asc");
  const Opened o = open_as(armored, alice());
  EXPECT_EQ(o.plaintext(), "payload");
  const std::string line = green("Encrypted to m.asc") + "\n";
  ASSERT_EQ(json.out.rfind(line, 0), 0u) << json.out;
  // size_bytes is the container before armoring.
  const Json expected = {{"out", "m.asc"},
                         {"recipient", "alice@example.org"},
                         {"signed", false},
                         {"size_bytes", o.message.total_size},
                         {"suite", "PQ5"}};
  EXPECT_EQ(json.out.substr(line.size()), expected.dump(2) + "\n");
  EXPECT_LT(o.message.total_size, armored.size());

  const auto global_json = with({"--json"}, true);
  ASSERT_EQ(global_json.status, 0) << global_json.err;
  EXPECT_EQ(Json::parse(global_json.out.substr(line.size()))["out"], "m.asc");

  const auto quiet_json = with({"-q", "--json"});
  ASSERT_EQ(quiet_json.status, 0) << quiet_json.err;
  EXPECT_EQ(Json::parse(quiet_json.out)["suite"], "PQ5");  // the JSON alone, no green line
  EXPECT_EQ(quiet_json.out.find("Encrypted"), std::string::npos);

  const auto quiet = with({"--quiet"});
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(open_as(read_file(tmp() / "m.asc"), alice()).plaintext(), "payload");
}

TEST_F(EncryptTest, TextRefusesAnExistingOutUnlessTheGlobalForceIsGiven) {
  write_file(tmp() / "m.quvar", "keep me");
  const std::vector<std::string> args = {"encrypt", "text", "-r", arg(alice().pub_path),
                                         "-t",      "new",  "-o", "m.quvar"};
  const auto refused = run(args);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "error: file already exists: m.quvar. Use --force to overwrite.\n");
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(read_file(tmp() / "m.quvar"), "keep me");

  for (const auto& force : {std::vector<std::string>{"-f"}, {"--force"}}) {
    auto forced = args;
    if (force.front() == "-f")
      forced.insert(forced.begin(), "-f");
    else
      forced.push_back("--force");
    write_file(tmp() / "m.quvar", "keep me");
    const auto r = run(forced);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(open_as(read_file(tmp() / "m.quvar"), alice()).plaintext(), "new");
  }
}

// ---- encrypt file ----

TEST_F(EncryptTest, FileWritesBesideTheInputUnderItsDefaultName) {
  write_file(tmp() / "report.pdf", std::string("%PDF\0\xff binary", 12));
  const mode_t old_umask = ::umask(027);
  const auto r = run({"encrypt", "file", "-r", arg(alice().pub_path), "-i", "report.pdf"});
  ::umask(old_umask);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, green("Encrypted to report.pdf.quvar") + "\n");
  EXPECT_EQ(r.err, "");
  const fs::path out = tmp() / "report.pdf.quvar";
  EXPECT_EQ(open_as(read_file(out), alice()).plaintext(), std::string("%PDF\0\xff binary", 12));
  EXPECT_EQ(mode_of(out), 0640u);  // 0666 less the umask
  EXPECT_FALSE(fs::exists(tmp() / "report.pdf.quvar.tmp"));
}

TEST_F(EncryptTest, FileArmorReplacesTheExtensionAndWritesOnlyTheArmoredCopy) {
  struct Case {
    std::string name;
    std::vector<std::string> out;
    std::string written;
  };
  const std::vector<Case> cases = {
      {"default name", {}, "report.pdf.quvar.asc"},
      {"explicit out", {"-o", "x.bin"}, "x.quvar.asc"},
      {"out without extension", {"--out", "plain"}, "plain.quvar.asc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir.path() / "report.pdf", "quarterly numbers");
    std::vector<std::string> args = {"enc", "file",       "-r",     arg(alice().pub_path),
                                     "-i",  "report.pdf", "--armor"};
    args.insert(args.end(), c.out.begin(), c.out.end());
    RunOptions o;
    o.cwd = dir.path();
    const auto r = run(args, o);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, green("Encrypted (armored) to " + c.written) + "\n");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected = {"report.pdf", c.written};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    const std::string armored = read_file(dir.path() / c.written);
    EXPECT_EQ(armored.rfind("-----BEGIN QUVAR MESSAGE-----\n", 0), 0u);
    EXPECT_EQ(open_as(armored, alice()).plaintext(), "quarterly numbers");
  }
}

TEST_F(EncryptTest, FileJsonReportsWhatWasWritten) {
  write_file(tmp() / "data.zip", std::string(1000, 'z'));
  struct Case {
    std::string name;
    std::vector<std::string> extra;
    std::string out;
    bool green_line;
  };
  const std::vector<Case> cases = {
      {"own json", {"--json"}, "data.zip.quvar", true},
      {"global json before", {}, "data.zip.quvar", true},
      {"quiet keeps the json", {"--json", "-q"}, "data.zip.quvar", false},
      {"armored path", {"--json", "--armor"}, "data.zip.quvar.asc", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(tmp() / "data.zip.quvar");
    fs::remove(tmp() / "data.zip.quvar.asc");
    std::vector<std::string> args = {"encrypt", "file",    "-r", arg(alice().pub_path),
                                     "-i",      "data.zip"};
    if (c.extra.empty()) args.insert(args.begin(), "--json");
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const auto r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const Opened o = open_as(read_file(tmp() / c.out), alice());
    const std::string line =
        green("Encrypted" + std::string(c.out.ends_with(".asc") ? " (armored)" : "") + " to " +
              c.out) +
        "\n";
    std::string json_text = r.out;
    if (c.green_line) {
      ASSERT_EQ(r.out.rfind(line, 0), 0u) << r.out;
      json_text = r.out.substr(line.size());
    }
    const Json expected = {{"ciphertext_bytes", o.message.total_size},
                           {"input", "data.zip"},
                           {"out", c.out},
                           {"plaintext_bytes", 1000},
                           {"recipient", "alice@example.org"},
                           {"signed", false},
                           {"suite", "PQ5"}};
    EXPECT_EQ(json_text, expected.dump(2) + "\n");
  }
}

TEST_F(EncryptTest, FileRefusesAnExistingOutputUnlessForced) {
  write_file(tmp() / "in.txt", "fresh");
  const std::vector<std::string> base = {"encrypt", "file",   "-r", arg(alice().pub_path),
                                         "-i",      "in.txt", "-o", "out.quvar"};
  write_file(tmp() / "out.quvar", "old");
  const auto refused = run(base);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "error: file already exists: out.quvar. Use --force to overwrite.\n");
  EXPECT_EQ(read_file(tmp() / "out.quvar"), "old");

  // The armored target is what counts with --armor.
  write_file(tmp() / "out.quvar.asc", "old armor");
  auto armored = base;
  armored.push_back("--armor");
  const auto refused_armor = run(armored);
  EXPECT_EQ(refused_armor.err,
            "error: file already exists: out.quvar.asc. Use --force to overwrite.\n");
  EXPECT_EQ(read_file(tmp() / "out.quvar.asc"), "old armor");

  for (const std::string where : {"own", "global"}) {
    SCOPED_TRACE(where);
    auto args = base;
    if (where == "own")
      args.push_back("--force");
    else
      args.insert(args.begin(), "-f");
    write_file(tmp() / "out.quvar", "old");
    const auto r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(open_as(read_file(tmp() / "out.quvar"), alice()).plaintext(), "fresh");
  }
}

TEST_F(EncryptTest, FileInputThatCannotBeRead) {
  fs::create_directory(tmp() / "a-directory");
  for (const auto& [input, shown] :
       {std::pair<std::string, std::string>{"missing.txt", "missing.txt"},
        {"a-directory", "a-directory"},
        {"bad\xff.txt", "bad\uFFFD.txt"}}) {
    SCOPED_TRACE(shown);
    const auto r = run({"encrypt", "file", "-r", arg(alice().pub_path), "-i", input});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "error: failed to read input file: " + shown + "\n");
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(fs::exists(tmp() / "missing.txt.quvar"));
}

// ---- recipient and suite ----

TEST_F(EncryptTest, RecipientFileFaults) {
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
  odd.fingerprint = hex_encode(crypto::identity_fingerprint(
      {odd.subject, odd.display_name, odd.organization}, static_cast<crypto::SuiteId>(0x0999),
      *base64_decode(odd.kem_public_key), *base64_decode(odd.sig_public_key)));
  ASSERT_TRUE(format::save_pub_file(tmp() / "odd.qpub", odd));
  write_file(tmp() / "pq3.toml", "[defaults]\nsuite = \"pq3\"\n");

  struct Case {
    std::string name;
    std::vector<std::string> before, after;
    std::string recipient;
    std::uint16_t suite;
  };
  const auto carol_pub = arg(carol().pub_path);
  const std::vector<Case> cases = {
      {"recipient's suite", {}, {}, carol_pub, 0x0100},
      {"own --suite", {}, {"--suite", "pq3"}, carol_pub, 0x0100},
      {"pq5-slh on a PQ5 key", {}, {"--suite", "pq5-slh"}, arg(alice().pub_path), 0x0102},
      {"global --suite before", {"--suite", "pq5-slh"}, {}, arg(alice().pub_path), 0x0102},
      {"configured default", {"--config", "pq3.toml"}, {}, "odd.qpub", 0x0100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bundle& holder =
        c.recipient == carol_pub || c.recipient == "odd.qpub" ? carol() : alice();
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
    const std::string out = args[5];
    SCOPED_TRACE(out);
    args.insert(args.end(), {"-r", arg(alice().pub_path), "--sign-key", arg(bob().key_path),
                             "--sign-passphrase-file", arg(bob().pass_path)});
    const auto r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string line = green("Encrypted to " + out) + "\n";
    ASSERT_EQ(r.out.rfind(line, 0), 0u);
    EXPECT_EQ(Json::parse(r.out.substr(line.size()))["signed"], true);

    const Opened o = open_as(read_file(tmp() / out), alice());
    EXPECT_EQ(o.plaintext(), "signed words");
    EXPECT_TRUE(o.message.is_signed);
    EXPECT_EQ(o.message.sender_fingerprint.hex(), bob().key.fingerprint);
    ASSERT_TRUE(o.parsed.signature.has_value());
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
        EXPECT_GT(r.err.size(), c.message.size() + 8) << form;
      } else {
        EXPECT_EQ(r.err, "error: " + c.message + "\n") << form;
      }
      EXPECT_FALSE(fs::exists(tmp() / "never.quvar")) << form;
    }
  }
}

// ---- MTE-PQ5 and the τ datum ----

TEST_F(EncryptTest, MteRecipientNeedsTheTauDatum) {
  write_file(tmp() / "in.txt", "for mia");
  const auto mia_pub = arg(mia().pub_path);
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
  ASSERT_EQ(pq5.status, 0) << pq5.err;
  const Opened o = open_as(pq5.out, mia());
  EXPECT_EQ(o.parsed.suite_id, 0x0101);
  EXPECT_EQ(o.plaintext(), "plain pq5");
  EXPECT_FALSE(inspect(pq5.out)->has_mte_envelope);

  const auto stream = run({"encrypt", "stream", "-r", mia_pub, "--suite", "pq5"}, input("s"));
  ASSERT_EQ(stream.status, 0) << stream.err;
  EXPECT_EQ(open_as(stream.out, mia()).plaintext(), "s");

  // Under MTE-PQ5 every τ fault is reported with the τ path only.
  write_file(tmp() / "bad.qtau", "{}");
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
}  // namespace quvar::testing
