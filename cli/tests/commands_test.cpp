// Command lines through the real command tree and parser into the records of the command table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "command_table.hpp"
#include "quvar/cli/root.hpp"

namespace quvar::cli {

// Failure output names the command instead of dumping bytes.
void PrintTo(const ParsedCommand& c, std::ostream* os) {
  *os << "ParsedCommand(" << command_name(command_tag(c)) << ")";
}

namespace {

// The three ids a command can share with the global options.
struct SharedGlobals {
  bool json = false;
  bool force = false;
  std::optional<SuiteArg> suite;
};

struct Parsed {
  ParsedCommand command;
  GlobalOptions globals;
};

class CommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* var : {"QUVAR_HOME", "QUVAR_CONFIG", "QUVAR_PROVIDER"}) {
      if (const char* v = std::getenv(var)) saved_.emplace_back(var, v);
      ::unsetenv(var);
    }
  }
  void TearDown() override {
    for (const char* var : {"QUVAR_HOME", "QUVAR_CONFIG", "QUVAR_PROVIDER"}) ::unsetenv(var);
    for (auto& [k, v] : saved_) ::setenv(k.c_str(), v.c_str(), 1);
  }

  static Result<Parsed, ParseError> parse(std::vector<std::string> args) {
    args.insert(args.begin(), "quvar");
    const Command root = build_cli_command();  // after the environment is settled
    auto matches = try_parse(root, args);
    if (!matches.ok()) return Err{std::move(matches).error()};
    QUVAR_TRY(auto command, read_command(*matches));
    QUVAR_TRY(auto globals, global_options_from_matches(*matches));
    return Parsed{std::move(command), std::move(globals)};
  }

  static std::string joined(const std::vector<std::string>& args) {
    std::string s;
    for (const auto& a : args) s += (s.empty() ? "" : " ") + a;
    return s;
  }

 private:
  std::vector<std::pair<std::string, std::string>> saved_;
};

struct Accepted {
  std::vector<std::string> args;
  ParsedCommand expected;
  SharedGlobals globals;
};

KeyGenArgs keygen_defaults() { return KeyGenArgs{}; }

std::vector<Accepted> accepted_cases() {
  const Path alice_qpub{"alice.qpub"};
  const Path alice_qkey{"alice.qkey"};
  const Path msg{"msg.quvar"};
  const auto pq3 = SuiteArg::Pq3;
  const auto pq5 = SuiteArg::Pq5;

  KeyGenArgs keygen_named;
  keygen_named.name = "Alice";
  keygen_named.org = "Example";
  keygen_named.out = Path{"alice"};
  keygen_named.kdf_memory = 4294967295u;
  keygen_named.kdf_threads = 0;
  keygen_named.usage = "frobnicate";
  keygen_named.subject = "";

  KeyGenArgs keygen_pq3;
  keygen_pq3.suite = pq3;
  KeyGenArgs keygen_mte;
  keygen_mte.suite = SuiteArg::MtePq5;
  KeyGenArgs keygen_json;
  keygen_json.json = true;

  const KeyPublicArgs pub_min{.key = alice_qkey};

  return {
      // version and init, with json/force merged across levels
      {{"version"}, make_command<CommandTag::Version>({.json = false}), {}},
      {{"--json", "version"}, make_command<CommandTag::Version>({.json = true}), {.json = true}},
      {{"version", "--json"}, make_command<CommandTag::Version>({.json = true}), {.json = true}},
      {{"init"}, make_command<CommandTag::Init>({.force = false}), {}},
      {{"init", "--force"}, make_command<CommandTag::Init>({.force = true}), {.force = true}},
      {{"-f", "init"}, make_command<CommandTag::Init>({.force = true}), {.force = true}},
      {{"--force", "init"}, make_command<CommandTag::Init>({.force = true}), {.force = true}},

      // key generation: defaults, own suite default reaching the global, global overriding it
      {{"keys", "generate"}, make_command<CommandTag::Keys>(keygen_defaults()), {.suite = pq5}},
      {{"keygen"}, make_command<CommandTag::Keygen>(keygen_defaults()), {.suite = pq5}},
      {{"--suite", "pq3", "keygen"}, make_command<CommandTag::Keygen>(keygen_pq3), {.suite = pq3}},
      {{"keygen", "--suite", "pq3"}, make_command<CommandTag::Keygen>(keygen_pq3), {.suite = pq3}},
      {{"--suite", "pq3", "keygen", "--suite", "mte-pq5"},
       make_command<CommandTag::Keygen>(keygen_mte),
       {.suite = SuiteArg::MtePq5}},
      {{"keygen", "--json"}, make_command<CommandTag::Keygen>(keygen_json), {.json = true, .suite = pq5}},
      {{"keys", "generate", "-s", "", "-n", "Alice", "-o", "Example", "--out", "alice",
        "--kdf-memory", "4294967295", "--kdf-threads", "0", "--usage", "frobnicate"},
       make_command<CommandTag::Keys>(keygen_named),
       {.suite = pq5}},

      // the other key records
      {{"keys", "public", "-k", "alice.qkey"}, make_command<CommandTag::Keys>(pub_min), {}},
      {{"pub", "-k", "alice.qkey"}, make_command<CommandTag::Pub>(pub_min), {}},
      {{"pub", "--key=alice.qkey", "--out", "a.qpub", "--passphrase-file", "p", "--armor",
        "--json"},
       make_command<CommandTag::Pub>({.key = alice_qkey,
                 .out = Path{"a.qpub"},
                 .passphrase_file = Path{"p"},
                 .armor = true,
                 .json = true}),
       {.json = true}},
      {{"keys", "inspect", "alice.qkey", "--secret-metadata"},
       make_command<CommandTag::Keys>(KeyInspectArgs{.path = alice_qkey, .secret_metadata = true}),
       {}},
      {{"--json", "keys", "fingerprint", "alice.qpub"},
       make_command<CommandTag::Keys>(KeyFingerprintArgs{.path = alice_qpub, .json = true}),
       {.json = true}},
      {{"keys", "fingerprint", "alice.qpub", "--short", "--json"},
       make_command<CommandTag::Keys>(KeyFingerprintArgs{.path = alice_qpub, .short_ = true, .json = true}),
       {.json = true}},
      {{"keys", "unlock-test", "-k", "alice.qkey"},
       make_command<CommandTag::Keys>(KeyUnlockTestArgs{.key = alice_qkey}),
       {}},
      {{"keys", "change-passphrase", "--key", "alice.qkey", "--no-backup"},
       make_command<CommandTag::Keys>(KeyChangePassphraseArgs{.key = alice_qkey, .no_backup = true}),
       {}},
      {{"keys", "rotate", "-k", "alice.qkey", "--out", "new.qkey"},
       make_command<CommandTag::Keys>(KeyRotateArgs{.key = alice_qkey, .out = Path{"new.qkey"}}),
       {}},
      {{"keys", "import", "bob.qpub"}, make_command<CommandTag::Keys>(KeyImportArgs{.path = Path{"bob.qpub"}}), {}},
      {{"keys", "export", "alice"}, make_command<CommandTag::Keys>(KeyExportArgs{.key_id_or_subject = "alice"}), {}},

      // cert
      {{"cert", "issue", "--issuer-key", "ca.qkey"},
       make_command<CommandTag::Cert>(CertIssueArgs{.issuer_key = Path{"ca.qkey"}}),
       {}},
      {{"cert", "fingerprint", "x.qcert", "--json"},
       make_command<CommandTag::Cert>(CertFingerprintArgs{.path = Path{"x.qcert"}}),
       {.json = true}},
      {{"cert", "verify", "x.qcert"}, make_command<CommandTag::Cert>(CertVerifyArgs{.path = Path{"x.qcert"}}), {}},

      // sign and verify: --input under the ids sign_input / verify_input
      {{"sign", "-k", "alice.qkey", "-i", "doc.pdf"},
       make_command<CommandTag::Sign>({.key = alice_qkey, .sign_input = Path{"doc.pdf"}}),
       {}},
      {{"--json", "sign", "-k", "a.qkey", "--input", "f", "-o", "f.qsig", "--context", ""},
       make_command<CommandTag::Sign>({.key = Path{"a.qkey"},
                  .sign_input = Path{"f"},
                  .out = Path{"f.qsig"},
                  .context = "",
                  .json = true}),
       {.json = true}},
      {{"verify", "-i", "doc.pdf", "--signature", "doc.qsig"},
       make_command<CommandTag::Verify>({.verify_input = Path{"doc.pdf"}, .signature = Path{"doc.qsig"}}),
       {}},
      {{"verify", "-p", "a.qpub", "--cert", "a.qcert", "-i", "d", "--signature", "s"},
       make_command<CommandTag::Verify>({.pub_key = Path{"a.qpub"},
                    .cert = Path{"a.qcert"},
                    .verify_input = Path{"d"},
                    .signature = Path{"s"}}),
       {}},

      // trust
      {{"trust", "list"}, make_command<CommandTag::Trust>(TrustList{}), {}},
      {{"trust", "add", "bob.qcert"}, make_command<CommandTag::Trust>(TrustAdd{Path{"bob.qcert"}}), {}},
      {{"trust", "remove", "ab12"}, make_command<CommandTag::Trust>(TrustRemove{"ab12"}), {}},
      {{"trust", "verify", "bob.qcert"}, make_command<CommandTag::Trust>(TrustVerify{Path{"bob.qcert"}}), {}},

      // armor, dearmor, inspect, container
      {{"armor", "msg.quvar"}, make_command<CommandTag::Armor>({.input = msg}), {}},
      {{"dearmor", "msg.quvar.asc", "-o", "msg.quvar"},
       make_command<CommandTag::Dearmor>({.input = Path{"msg.quvar.asc"}, .out = msg}),
       {}},
      {{"inspect", "msg.quvar", "--header-map"},
       make_command<CommandTag::Inspect>({.path = msg, .header_map = true}),
       {}},
      {{"container", "inspect", "-i", "msg.quvar", "--header-map"},
       make_command<CommandTag::Container>(ContainerInspectArgs{.ci_input = msg, .header_map = true}),
       {}},
      {{"--json", "container", "inspect", "--input", "msg.quvar", "--hex", "--show-offsets"},
       make_command<CommandTag::Container>(
           ContainerInspectArgs{.ci_input = msg, .json = true, .hex = true, .show_offsets = true}),
       {.json = true}},

      // config
      {{"config", "init"}, make_command<CommandTag::Config>(ConfigInit{}), {}},
      {{"config", "path"}, make_command<CommandTag::Config>(ConfigPath{}), {}},
      {{"config", "get", "defaults.suite"}, make_command<CommandTag::Config>(ConfigGet{"defaults.suite"}), {}},
      {{"config", "set", "defaults.suite", "pq3"},
       make_command<CommandTag::Config>(ConfigSet{"defaults.suite", "pq3"}),
       {}},
      {{"config", "show", "--json"}, make_command<CommandTag::Config>(ConfigShow{true}), {.json = true}},
      {{"--json", "config", "show"}, make_command<CommandTag::Config>(ConfigShow{true}), {.json = true}},

      // doctor, self-test, mte: nothing of their own, global options only
      {{"doctor", "--json"}, make_command<CommandTag::Doctor>(), {.json = true}},
      {{"self-test"}, make_command<CommandTag::SelfTest>(), {}},
      {{"mte"}, make_command<CommandTag::Mte>(), {}},

      // bench, completions, man
      {{"bench"}, make_command<CommandTag::Bench>({}), {.suite = pq5}},
      {{"--suite", "pq3", "bench"}, make_command<CommandTag::Bench>({.suite = pq3}), {.suite = pq3}},
      {{"bench", "--suite", "pq3", "--iterations", "0"},
       make_command<CommandTag::Bench>({.suite = pq3, .iterations = 0}),
       {.suite = pq3}},
      {{"bench", "--iterations", "4294967295"},
       make_command<CommandTag::Bench>({.iterations = 4294967295u}),
       {.suite = pq5}},
      {{"completions", "tcsh"}, make_command<CommandTag::Completions>({.shell = "tcsh"}), {}},
      {{"man"}, make_command<CommandTag::Man>({}), {}},
      {{"man", "--out", "pages"}, make_command<CommandTag::Man>({.out = Path{"pages"}}), {}},

      // playground
      {{"playground"}, make_command<CommandTag::Playground>({}), {}},
      {{"playground", "--port", "0", "--theme", "neon", "--host", "0.0.0.0", "--open",
        "--no-open", "--max-upload-mb", "18446744073709551615", "--json"},
       make_command<CommandTag::Playground>({.host = "0.0.0.0",
                        .port = 0,
                        .open = true,
                        .no_open = true,
                        .theme = "neon",
                        .max_upload_mb = 18446744073709551615ull,
                        .json = true}),
       {.json = true}},

      // tau
      {{"tau", "generate", "-k", "alice.qkey", "-o", "alice.qtau"},
       make_command<CommandTag::Tau>(TauGenerateArgs{.key = alice_qkey, .out = Path{"alice.qtau"}}),
       {}},
      {{"tau", "generate", "-k", "alice.qkey", "-o", "alice.qtau", "--sections", "255", "--policy", "archive", "--passphrase-env", "P", "--overwrite"},
       make_command<CommandTag::Tau>(TauGenerateArgs{.key = alice_qkey,
                                .out = Path{"alice.qtau"},
                                .passphrase_env = "P",
                                .sections = 255,
                                .policy = "archive",
                                .overwrite = true}),
       {}},
      {{"tau", "generate", "-k", "alice.qkey", "-o", "alice.qtau", "--sections", "0"},
       make_command<CommandTag::Tau>(TauGenerateArgs{.key = alice_qkey, .out = Path{"alice.qtau"}, .sections = 0}),
       {}},
      {{"tau", "inspect", "alice.qtau", "--json"},
       make_command<CommandTag::Tau>(TauInspectArgs{.tau = Path{"alice.qtau"}, .json = true}),
       {.json = true}},

      // encryption: the three text twins, file, stream
      {{"seal", "-r", "alice.qpub", "-t", "hi"},
       make_command<CommandTag::Seal>({.recipient = alice_qpub, .text = "hi"}),
       {}},
      {{"encrypt", "text", "-r", "alice.qpub", "-t", "hi"},
       make_command<CommandTag::Encrypt>(EncryptTextArgs{.recipient = alice_qpub, .text = "hi"}),
       {}},
      {{"enc", "text", "-r", "alice.qpub", "-t", "hi"},
       make_command<CommandTag::Enc>(EncryptTextArgs{.recipient = alice_qpub, .text = "hi"}),
       {}},
      {{"encrypt", "text", "-r", "alice.qpub"},
       make_command<CommandTag::Encrypt>(EncryptTextArgs{.recipient = alice_qpub}),
       {}},
      {{"encrypt", "text", "-r", "alice.qpub", "--text", ""},
       make_command<CommandTag::Encrypt>(EncryptTextArgs{.recipient = alice_qpub, .text = ""}),
       {}},
      {{"encrypt", "text", "-r", "alice.qpub", "--text", "x", "--stdin", "--stdout"},
       make_command<CommandTag::Encrypt>(EncryptTextArgs{
           .recipient = alice_qpub, .text = "x", .stdin = true, .stdout = true}),
       {}},
      {{"--suite", "pq3", "encrypt", "text", "-r", "alice.qpub", "-t", "x"},
       make_command<CommandTag::Encrypt>(EncryptTextArgs{.recipient = alice_qpub, .text = "x", .suite = pq3}),
       {.suite = pq3}},
      {{"encrypt", "text", "-r", "alice.qpub", "-t", "x", "--suite", "pq3"},
       make_command<CommandTag::Encrypt>(EncryptTextArgs{.recipient = alice_qpub, .text = "x", .suite = pq3}),
       {.suite = pq3}},
      {{"encrypt", "text", "-r", "a.qpub", "-o", "m", "--sign-key", "b.qkey",
        "--sign-passphrase-file", "bp", "--armor", "--json", "--tau", "a.qtau",
        "--tau-passphrase-env", "TP"},
       make_command<CommandTag::Encrypt>(EncryptTextArgs{.recipient = Path{"a.qpub"},
                                    .out = Path{"m"},
                                    .sign_key = Path{"b.qkey"},
                                    .sign_passphrase_file = Path{"bp"},
                                    .armor = true,
                                    .json = true,
                                    .tau = Path{"a.qtau"},
                                    .tau_passphrase_env = "TP"}),
       {.json = true}},
      {{"encrypt", "file", "-r", "alice.qpub", "-i", "secret.pdf", "--force"},
       make_command<CommandTag::Encrypt>(EncryptFileArgs{
           .recipient = alice_qpub, .input = Path{"secret.pdf"}, .force = true}),
       {.force = true}},
      {{"--force", "enc", "file", "-r", "alice.qpub", "-i", "secret.pdf", "--suite", "pq5-slh"},
       make_command<CommandTag::Enc>(EncryptFileArgs{.recipient = alice_qpub,
                                .input = Path{"secret.pdf"},
                                .suite = SuiteArg::Pq5Slh,
                                .force = true}),
       {.force = true, .suite = SuiteArg::Pq5Slh}},
      {{"encrypt", "stream", "-r", "alice.qpub"},
       make_command<CommandTag::Encrypt>(EncryptStreamArgs{.recipient = alice_qpub}),
       {}},
      // stream has no json of its own: --json there is the global one
      {{"encrypt", "stream", "-r", "alice.qpub", "--json"},
       make_command<CommandTag::Encrypt>(EncryptStreamArgs{.recipient = alice_qpub}),
       {.json = true}},
      {{"dec", "stream", "-k", "alice.qkey", "--json"},
       make_command<CommandTag::Dec>(DecryptStreamArgs{.key = alice_qkey}),
       {.json = true}},
      {{"--suite", "mte-pq5", "encrypt", "stream", "-r", "alice.qpub", "--stdin", "--stdout"},
       make_command<CommandTag::Encrypt>(EncryptStreamArgs{.recipient = alice_qpub,
                                      .stdin = true,
                                      .stdout = true,
                                      .suite = SuiteArg::MtePq5}),
       {.suite = SuiteArg::MtePq5}},

      // decryption: the three text twins, file, stream
      {{"decrypt", "text", "-k", "alice.qkey", "-i", "msg.quvar"},
       make_command<CommandTag::Decrypt>(DecryptTextArgs{.key = alice_qkey, .dt_input = msg}),
       {}},
      {{"dec", "text", "-k", "alice.qkey", "-i", "msg.quvar"},
       make_command<CommandTag::Dec>(DecryptTextArgs{.key = alice_qkey, .dt_input = msg}),
       {}},
      {{"open", "-k", "alice.qkey", "-i", "msg.quvar", "--require-signature",
        "--allow-unsigned"},
       make_command<CommandTag::Open>({.key = alice_qkey,
                  .dt_input = msg,
                  .require_signature = true,
                  .allow_unsigned = true}),
       {}},
      {{"--json", "decrypt", "text", "-k", "alice.qkey", "--input", "msg.quvar", "--out",
        "out.txt", "--force"},
       make_command<CommandTag::Decrypt>(
           DecryptTextArgs{.key = alice_qkey, .dt_input = msg, .json = true, .out = Path{"out.txt"}}),
       {.json = true, .force = true}},
      {{"decrypt", "text", "-k", "k", "-i", "m", "--passphrase-file", "pf", "--passphrase-env",
        "PE", "--ask-passphrase", "--verify-sender", "bob.qpub", "--show-metadata", "--stdout",
        "--tau", "t.qtau"},
       make_command<CommandTag::Decrypt>(DecryptTextArgs{.key = Path{"k"},
                                    .dt_input = Path{"m"},
                                    .passphrase_file = Path{"pf"},
                                    .passphrase_env = "PE",
                                    .ask_passphrase = true,
                                    .verify_sender = Path{"bob.qpub"},
                                    .show_metadata = true,
                                    .stdout = true,
                                    .tau = Path{"t.qtau"}}),
       {}},
      {{"decrypt", "file", "-k", "alice.qkey", "-i", "msg.quvar"},
       make_command<CommandTag::Decrypt>(DecryptFileArgs{.key = alice_qkey, .df_input = msg}),
       {}},
      {{"dec", "file", "-k", "alice.qkey", "-i", "msg.quvar", "-o", "m.txt", "--force"},
       make_command<CommandTag::Dec>(DecryptFileArgs{
           .key = alice_qkey, .df_input = msg, .out = Path{"m.txt"}, .force = true}),
       {.force = true}},
      {{"decrypt", "stream", "-k", "alice.qkey", "--stdin", "--stdout", "--passphrase-file",
        "p"},
       make_command<CommandTag::Decrypt>(DecryptStreamArgs{
           .key = alice_qkey, .stdin = true, .stdout = true, .passphrase_file = Path{"p"}}),
       {}},
  };
}

TEST_F(CommandLine, CommandLinesFillTheirRecords) {
  for (const auto& c : accepted_cases()) {
    SCOPED_TRACE(joined(c.args));
    auto parsed = parse(c.args);
    ASSERT_TRUE(parsed.ok()) << parsed.error().render();
    EXPECT_EQ(parsed->command.index(), c.expected.index());
    EXPECT_TRUE(parsed->command == c.expected);
    EXPECT_EQ(parsed->globals.json, c.globals.json);
    EXPECT_EQ(parsed->globals.force, c.globals.force);
    EXPECT_EQ(parsed->globals.suite, c.globals.suite);
  }
}

TEST_F(CommandLine, TwinCommandsCarryEqualRecords) {
  auto record = [](const std::vector<std::string>& args) { return parse(args); };
  auto keygen = record({"keygen", "-s", "a@example.org", "--suite", "pq3", "--armor"});
  auto keys_generate =
      record({"keys", "generate", "-s", "a@example.org", "--suite", "pq3", "--armor"});
  ASSERT_TRUE(keygen.ok() && keys_generate.ok());
  EXPECT_EQ(command_tag(keygen->command), CommandTag::Keygen);
  EXPECT_EQ(std::get<KeyGenArgs>(std::get<size_t(CommandTag::Keys)>(keys_generate->command)),
            std::get<size_t(CommandTag::Keygen)>(keygen->command));

  auto open = record({"open", "-k", "a.qkey", "-i", "m", "--json"});
  auto dec_text = record({"dec", "text", "-k", "a.qkey", "-i", "m", "--json"});
  ASSERT_TRUE(open.ok() && dec_text.ok());
  EXPECT_EQ(command_tag(open->command), CommandTag::Open);
  EXPECT_EQ(command_tag(dec_text->command), CommandTag::Dec);
  EXPECT_EQ(std::get<size_t(CommandTag::Open)>(open->command),
            std::get<DecryptTextArgs>(std::get<size_t(CommandTag::Dec)>(dec_text->command)));
}

TEST_F(CommandLine, EnvironmentFallbacksReachTheGlobalsAndLoseToTheCommandLine) {
  ::setenv("QUVAR_PROVIDER", "liboqs", 1);
  ::setenv("QUVAR_HOME", "/tmp/qh", 1);
  auto p = parse({"--provider", "auto", "doctor"});
  ASSERT_TRUE(p.ok()) << p.error().render();
  EXPECT_EQ(p->globals.provider, "auto");
  EXPECT_EQ(p->globals.home, Path{"/tmp/qh"});

  // A bare command holding subcommands counts the environment value as an argument.
  auto bare = parse({"keys"});
  ASSERT_FALSE(bare.ok());
  EXPECT_EQ(bare.error().kind(), ErrorKind::MissingSubcommand);
  EXPECT_EQ(bare.error().exit_code(), 2);
}

TEST_F(CommandLine, EmptyHomeVariableRefusesEveryCommandLine) {
  ::setenv("QUVAR_HOME", "", 1);
  for (const auto& args : std::vector<std::vector<std::string>>{{"version"}, {"doctor"},
                                                                {"keys", "list-nothing"}}) {
    SCOPED_TRACE(joined(args));
    auto p = parse(args);
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(p.error().exit_code(), 2);
  }
}

struct Refused {
  std::vector<std::string> args;
  ErrorKind kind;
  std::vector<std::string> fragments;  // each must appear in the rendered error
};

std::vector<Refused> refused_cases() {
  using K = ErrorKind;
  const std::string possible = "[possible values: pq3, pq5, pq5-slh, mte-pq5]";
  return {
      // the ten commands holding subcommands print their help when called bare
      {{"keys"}, K::HelpWithoutArgs, {"Key management", "generate"}},
      {{"cert"}, K::HelpWithoutArgs, {"Certificate operations"}},
      {{"encrypt"}, K::HelpWithoutArgs, {"Encrypt data"}},
      {{"enc"}, K::HelpWithoutArgs, {"Encrypt data (alias for encrypt)"}},
      {{"decrypt"}, K::HelpWithoutArgs, {"Decrypt data"}},
      {{"dec"}, K::HelpWithoutArgs, {"Decrypt data (alias for decrypt)"}},
      {{"container"}, K::HelpWithoutArgs, {"Container operations"}},
      {{"config"}, K::HelpWithoutArgs, {"Configuration management"}},
      {{"trust"}, K::HelpWithoutArgs, {"Trust store management"}},
      {{"tau"}, K::HelpWithoutArgs, {"\u03c4 (tau) datum management for MTE-PQ5"}},
      {{"keys", "--json"}, K::MissingSubcommand, {}},
      {{"keys", "--version"}, K::UnknownArgument, {"--version"}},

      // a command's own argument hides the global one and its short form
      {{"init", "-f"}, K::UnknownArgument, {"-f"}},
      {{"encrypt", "file", "-r", "a", "-i", "b", "-f"}, K::UnknownArgument, {"-f"}},
      {{"decrypt", "file", "-k", "a", "-i", "b", "-f"}, K::UnknownArgument, {"-f"}},

      // options that a command does not define
      {{"decrypt", "text", "-k", "a", "-i", "m", "-o", "out.txt"}, K::UnknownArgument, {"-o"}},
      {{"decrypt", "file", "-k", "a", "-i", "m", "--stdout"}, K::UnknownArgument, {"--stdout"}},
      {{"decrypt", "stream", "-k", "a", "--passphrase-env", "X"}, K::UnknownArgument, {}},
      {{"decrypt", "stream", "-k", "a", "--tau", "t"}, K::UnknownArgument, {}},
      {{"encrypt", "stream", "-r", "a", "--out", "x"}, K::UnknownArgument, {}},
      {{"encrypt", "stream", "-r", "a", "--sign-key", "x"}, K::UnknownArgument, {}},
      {{"encrypt", "stream", "-r", "a", "--armor"}, K::UnknownArgument, {"--armor"}},
      {{"enc", "stream", "-r", "a", "--tau", "t"}, K::UnknownArgument, {"--tau"}},
      {{"decrypt", "stream", "-k", "a", "--ask-passphrase"}, K::UnknownArgument, {}},
      {{"dec", "stream", "-k", "a", "--verify-sender", "b.qpub"}, K::UnknownArgument, {}},
      {{"decrypt", "stream", "-k", "a", "--out", "x"}, K::UnknownArgument, {"--out"}},
      // a flag takes no value
      {{"keys", "fingerprint", "a.qpub", "--short=yes"}, K::UnexpectedValue, {"--short"}},
      {{"encrypt", "file", "-r", "alice.qpub", "-i", "report.docx", "-o", "report.quvar",
        "--passphrase-file", "/dev/null"},
       K::UnknownArgument,
       {"--passphrase-file"}},
      {{"keys", "rotate", "-k", "a", "-o", "x"}, K::UnknownArgument, {"-o"}},
      {{"keys", "change-passphrase", "-k", "a", "--passphrase-file", "p"},
       K::UnknownArgument,
       {}},
      {{"sign", "--key", "a.qkey", "--in", "doc.pdf"}, K::UnknownArgument, {"--in"}},
      {{"verify", "--pub", "a.qpub", "-i", "d", "--signature", "s"}, K::UnknownArgument, {}},
      {{"man", "-o", "pages"}, K::UnknownArgument, {}},
      {{"mte", "extra"}, K::UnknownArgument, {"extra"}},
      {{"container", "inspect", "msg.quvar"}, K::UnknownArgument, {"msg.quvar"}},
      {{"config", "set", "defaults.suite", "pq3", "extra"}, K::UnknownArgument, {"extra"}},
      {{"keys", "inspect", "a.qkey", "b.qkey"}, K::UnknownArgument, {"b.qkey"}},

      // missing required arguments
      {{"keys", "inspect"}, K::MissingRequired, {"<PATH>"}},
      {{"keys", "public", "--out", "x"}, K::MissingRequired, {"--key <KEY>"}},
      {{"encrypt", "file", "-r", "alice.qpub"}, K::MissingRequired, {"--input <INPUT>"}},
      {{"decrypt", "text", "-k", "a"}, K::MissingRequired, {"--input <dt_input>"}},
      {{"decrypt", "file", "-i", "m"}, K::MissingRequired, {"--key <KEY>"}},
      {{"sign", "-k", "a"}, K::MissingRequired, {"--input <sign_input>"}},
      {{"tau", "generate", "-k", "a"}, K::MissingRequired, {"--out <OUT>"}},
      {{"trust", "remove"}, K::MissingRequired, {"<FINGERPRINT>"}},
      {{"config", "get"}, K::MissingRequired, {"<KEY>"}},
      {{"config", "set", "defaults.suite"}, K::MissingRequired, {"<VALUE>"}},
      {{"completions"}, K::MissingRequired, {"<SHELL>"}},
      {{"inspect"}, K::MissingRequired, {"<PATH>"}},

      // numbers: range of their type, with the cause
      {{"tau", "generate", "-k", "a", "-o", "b", "--sections", "256"},
       K::InvalidValue,
       {"256", "--sections <SECTIONS>", "256 is not in 0..=255"}},
      {{"playground", "--port", "65536"}, K::InvalidValue, {"65536 is not in 0..=65535"}},
      {{"keygen", "--expires-days=4294967296"},
       K::InvalidValue,
       {"'--expires-days <EXPIRES_DAYS>'", "4294967296 is not in 0..=4294967295"}},
      {{"bench", "--iterations", "4294967296"},
       K::InvalidValue,
       {"4294967296 is not in 0..=4294967295"}},
      {{"bench", "--iterations", "-1"}, K::InvalidValue, {"invalid digit found in string"}},
      {{"bench", "--iterations", "ten"}, K::InvalidValue, {"invalid digit found in string"}},
      {{"playground", "--max-upload-mb", "18446744073709551616"},
       K::InvalidValue,
       {"number too large to fit in target type"}},

      // suite values: exact, lower case, with the possible values and a tip
      {{"encrypt", "text", "-r", "alice.qpub", "--suite", "PQ5"},
       K::InvalidValue,
       {"invalid value 'PQ5' for '--suite <SUITE>'", possible}},
      {{"--suite", "pq4", "keygen"}, K::InvalidValue, {"'pq4'", possible, "pq5"}},
      {{"bench", "--suite", "pq5slh"}, K::InvalidValue, {possible}},
      {{"keygen", "--suite="}, K::NoValue, {"--suite <SUITE>", possible}},

      // an empty path is a missing value, an empty text is not
      {{"encrypt", "text", "-r", "alice.qpub", "--out", ""}, K::NoValue, {"--out <OUT>"}},
      {{"armor", ""}, K::NoValue, {}},
  };
}

TEST_F(CommandLine, RefusedCommandLinesEndWithStatusTwo) {
  for (const auto& c : refused_cases()) {
    SCOPED_TRACE(joined(c.args));
    auto parsed = parse(c.args);
    ASSERT_FALSE(parsed.ok());
    const ParseError& e = parsed.error();
    EXPECT_EQ(e.kind(), c.kind) << e.render();
    EXPECT_EQ(e.exit_code(), 2);
    EXPECT_TRUE(e.use_stderr());
    const std::string text = e.render();
    for (const auto& f : c.fragments) EXPECT_NE(text.find(f), std::string::npos) << f << "\n" << text;
  }
}

TEST_F(CommandLine, HelpAndVersionEndWithStatusZero) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"help", "keys"}, {"keys", "help", "generate"}, {"keys", "--help"}, {"--version"}}) {
    SCOPED_TRACE(joined(args));
    auto p = parse(args);
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(p.error().exit_code(), 0);
    EXPECT_FALSE(p.error().use_stderr());
  }
  auto help = parse({"keys", "help", "generate"});
  ASSERT_FALSE(help.ok());
  EXPECT_NE(help.error().render().find("Generate a new key bundle"), std::string::npos);
}

// The readers' own refusals, on matches that disagree with the definitions.
TEST(ReadCommand, ReportsMissingAndUnknownSubcommands) {
  Matches empty;
  auto none = read_command(empty);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "a subcommand is required but one was not provided");

  Matches unknown;
  unknown.set_subcommand("frobnicate", Matches{});
  auto bad = read_command(unknown);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "the subcommand 'frobnicate' wasn't recognized");

  Matches trust_bad;
  Matches inner;
  inner.set_subcommand("purge", Matches{});
  trust_bad.set_subcommand("trust", std::move(inner));
  auto t = read_command(trust_bad);
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().message(), "the subcommand 'purge' wasn't recognized");

  Matches keys_bare;
  keys_bare.set_subcommand("keys", Matches{});
  auto k = read_command(keys_bare);
  ASSERT_FALSE(k.ok());
  EXPECT_EQ(k.error().message(), "a subcommand is required but one was not provided");
}

TEST(ReadCommand, FirstMissingFieldNamesItsId) {
  auto path_value = [](std::string raw) {
    Matches::Value v;
    v.kind = ValueKind::Path;
    v.source = ValueSource::CommandLine;
    v.raw = std::move(raw);
    return v;
  };
  Matches sign;
  sign.set("key", path_value("a.qkey"));
  Matches root;
  root.set_subcommand("sign", std::move(sign));
  auto r = read_command(root);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), ErrorKind::MissingRequired);
  EXPECT_EQ(r.error().message(), "the following required argument was not provided: sign_input");

  // Flags and defaults are the parser's to supply; without them the reader refuses too.
  Matches bench;
  Matches root2;
  root2.set_subcommand("bench", std::move(bench));
  auto b = read_command(root2);
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.error().message(), "the following required argument was not provided: suite");
}

// An optional field stored with another kind than the reader expects is a definition bug:
// it must surface, not read as absent and silently drop what the user typed.
TEST(ReadCommand, OptionalFieldOfTheWrongKindIsATypeMismatch) {
  auto stored = [](ValueKind kind, std::string raw) {
    Matches::Value v;
    v.kind = kind;
    v.source = ValueSource::CommandLine;
    v.raw = std::move(raw);
    return v;
  };
  struct Case {
    std::string command;
    std::string id;
    Matches leaf;
  };
  std::vector<Case> cases;
  {
    Matches man;
    man.set("out", stored(ValueKind::Text, "pages"));  // declared as a path
    cases.push_back({"man", "out", std::move(man)});
  }
  {
    Matches sign;
    sign.set("key", stored(ValueKind::Path, "a.qkey"));
    sign.set("sign_input", stored(ValueKind::Path, "f"));
    Matches::Value off;
    off.kind = ValueKind::Flag;
    sign.set("armor", off);
    sign.set("context", stored(ValueKind::Path, "ctx"));  // declared as a text
    cases.push_back({"sign", "context", std::move(sign)});
  }
  {
    Matches seal;
    seal.set("recipient", stored(ValueKind::Path, "a.qpub"));
    Matches::Value off;
    off.kind = ValueKind::Flag;
    for (const char* flag : {"stdin", "stdout", "armor", "json"}) seal.set(flag, off);
    seal.set("suite", stored(ValueKind::Choice, "pq9"));  // not one of the four
    cases.push_back({"seal", "suite", std::move(seal)});
  }
  for (auto& c : cases) {
    SCOPED_TRACE(c.command);
    Matches root;
    root.set_subcommand(c.command, std::move(c.leaf));
    auto r = read_command(root);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), ErrorKind::TypeMismatch);
    EXPECT_EQ(r.error().message(), "mismatched types for argument '" + c.id + "'");
  }
}

}  // namespace
}  // namespace quvar::cli
