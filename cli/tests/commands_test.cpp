// Command lines through the real command tree and parser into the records of the command table.
#include "command_line_fixture.hpp"
#include "handlers/handlers.hpp"
#include "quvar/playground/playground.hpp"

namespace quvar::cli::command_line {
namespace {

// One accepted command line: the words given to parse, the whole command record it must produce,
// and the globals it must leave behind. Globals fields a case does not name keep their
// SharedGlobals defaults, so {} checks that json, force and suite all stay at those defaults.
struct Accepted {
  std::vector<std::string> args;
  ParsedCommand expected;
  SharedGlobals globals;
};

// A default-built KeyGenArgs is the record that a bare keygen or keys generate must fill exactly.
// The globals for those same lines carry suite pq5.
KeyGenArgs keygen_defaults() { return KeyGenArgs{}; }

// Builds the accepted table from shared paths and suites plus records filled field by field; each
// starts from default members, so a case names only what its line sets. The table mirrors the
// refusal table's bounds from the accepting side: sections 0 and 255, port 0, iterations 0 and
// 4294967295, and max-upload-mb 18446744073709551615 all parse, while one past the top is refused
// for sections, iterations and max-upload-mb.
std::vector<Accepted> accepted_cases() {
  const Path alice_qpub{"alice.qpub"};
  const Path alice_qkey{"alice.qkey"};
  const Path msg{"msg.quvar"};
  const auto pq3 = SuiteArg::Pq3;
  const auto pq5 = SuiteArg::Pq5;

  // Edge values the parser must take as given: kdf-memory at 4294967295, zero kdf threads and a
  // usage word checked against no list. It also takes an empty subject from -s "", which is
  // accepted as text, unlike the empty --out path refused in the refusal table.
  KeyGenArgs keygen_named;
  keygen_named.name = "Alice";
  keygen_named.org = "Example";
  keygen_named.out = Path{"alice"};
  keygen_named.kdf_memory = 4294967295u;
  keygen_named.kdf_threads = 0;
  keygen_named.usage = "frobnicate";
  keygen_named.subject = "";

  // Three variants of the default record, each differing in one field: suite pq3, suite mte-pq5
  // and json on.
  KeyGenArgs keygen_pq3;
  keygen_pq3.suite = pq3;
  KeyGenArgs keygen_mte;
  keygen_mte.suite = SuiteArg::MtePq5;
  KeyGenArgs keygen_json;
  keygen_json.json = true;

  // The smallest public-key record, holding only the key path. Both keys public -k and pub -k must
  // produce it, under different tags.
  const KeyPublicArgs pub_min{.key = alice_qkey};

  // Records are compared by value, so each expected record must list every field its line sets.
  // The globals column shows how json, force and suite merge across levels: --json before or after
  // version sets both the record's json and globals.json. Likewise, --suite pq3 before keygen plus
  // --suite mte-pq5 after it ends with mte-pq5 in both. --force after decrypt text leaves the
  // record without force yet sets globals.force.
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

// Parses each accepted line and compares the variant index first, so a wrong command tag shows as
// two differing numbers. The whole-record check uses EXPECT_TRUE and prints no values, which makes
// the index check the readable clue to a wrong alternative. Globals json, force and suite are then
// compared one by one.
TEST_F(CommandLine, CommandLinesFillTheirRecords) {
  for (const auto& c : accepted_cases()) {
    SCOPED_TRACE(joined(c.args));
    auto parsed = parse(c.args);
    // A refusal prints its rendered message and, being fatal, ends the whole test, leaving later
    // entries unchecked.
    ASSERT_TRUE(parsed.ok()) << parsed.error().render();
    EXPECT_EQ(parsed->command.index(), c.expected.index());
    EXPECT_TRUE(parsed->command == c.expected);
    EXPECT_EQ(parsed->globals.json, c.globals.json);
    EXPECT_EQ(parsed->globals.force, c.globals.force);
    EXPECT_EQ(parsed->globals.suite, c.globals.suite);
  }
}

// Twin spellings must build equal args records under distinct tags: keygen against keys generate,
// and open against dec text. Keys and Dec hold an inner variant, so std::get by type unwraps the
// record before comparing.
TEST_F(CommandLine, TwinCommandsCarryEqualRecords) {
  auto record = [](const std::vector<std::string>& args) { return parse(args); };
  auto keygen = record({"keygen", "-s", "a@example.org", "--suite", "pq3", "--armor"});
  auto keys_generate =
      record({"keys", "generate", "-s", "a@example.org", "--suite", "pq3", "--armor"});
  ASSERT_TRUE(keygen.ok() && keys_generate.ok());
  // keygen keeps its own Keygen tag rather than being folded into Keys.
  EXPECT_EQ(command_tag(keygen->command), CommandTag::Keygen);
  // Indexing with size_t(CommandTag::…) ties the order of the variant's alternatives to the order
  // of CommandTag. Reordering one without the other makes these lookups reach the wrong
  // alternative or throw bad_variant_access.
  EXPECT_EQ(std::get<KeyGenArgs>(std::get<size_t(CommandTag::Keys)>(keys_generate->command)),
            std::get<size_t(CommandTag::Keygen)>(keygen->command));

  auto open = record({"open", "-k", "a.qkey", "-i", "m", "--json"});
  auto dec_text = record({"dec", "text", "-k", "a.qkey", "-i", "m", "--json"});
  ASSERT_TRUE(open.ok() && dec_text.ok());
  EXPECT_EQ(command_tag(open->command), CommandTag::Open);
  EXPECT_EQ(command_tag(dec_text->command), CommandTag::Dec);
  // Open's alternative is compared directly with the DecryptTextArgs nested under Dec, so open
  // with --json must fill the same record as dec text with --json.
  EXPECT_EQ(std::get<size_t(CommandTag::Open)>(open->command),
            std::get<DecryptTextArgs>(std::get<size_t(CommandTag::Dec)>(dec_text->command)));
}

// Environment values are set for the process. --provider given on the command line wins over
// QUVAR_PROVIDER, while QUVAR_HOME, with nothing for home on the command line, lands in
// globals.home as a Path.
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
  // A bare keys without this environment is expected as HelpWithoutArgs in the refusal table, but
  // here the kind is MissingSubcommand, the same as keys --json, still with status 2.
  EXPECT_EQ(bare.error().kind(), ErrorKind::MissingSubcommand);
  EXPECT_EQ(bare.error().exit_code(), 2);
}

// An empty QUVAR_HOME makes parsing fail with status 2 for each of these lines, including version,
// which parses in the accepted table. Only the status is checked, not the kind.
TEST_F(CommandLine, EmptyHomeVariableRefusesEveryCommandLine) {
  ::setenv("QUVAR_HOME", "", 1);
  // keys list-nothing names no keys subcommand, so its status 2 holds whether the refusal comes
  // from the home variable or from the unknown name.
  for (const auto& args : std::vector<std::vector<std::string>>{{"version"}, {"doctor"},
                                                                {"keys", "list-nothing"}}) {
    SCOPED_TRACE(joined(args));
    auto p = parse(args);
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(p.error().exit_code(), 2);
  }
}

TEST(PlaygroundSettings, TakeEveryOptionAndOpenTheBrowserUnlessToldNot) {
  PlaygroundArgs args;
  playground::PlaygroundSettings s = playground_settings(args);
  EXPECT_EQ(s.host, "127.0.0.1");
  EXPECT_EQ(s.port, 8888);
  EXPECT_TRUE(s.open_browser);
  EXPECT_EQ(s.theme, "gruvbox");
  EXPECT_EQ(s.max_upload_mb, 128u);
  // The parser accepts --open and --no-open in one line, so both can be set. Here no_open wins and
  // the browser stays closed, while the theme passes through unchanged.
  args.no_open = true;
  args.open = true;
  args.theme = "neon";
  EXPECT_FALSE(playground_settings(args).open_browser);
  EXPECT_EQ(playground_settings(args).theme, "neon");
}

}  // namespace
}  // namespace quvar::cli::command_line
