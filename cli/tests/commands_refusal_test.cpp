// Command lines the real command tree and parser refuse, and the readers' own refusals.
#include "command_line_fixture.hpp"

namespace quvar::cli::command_line {
namespace {

// One refused command line: the words handed to parse, the error kind the real command tree must
// produce, and text fragments looked up in the rendered message by substring search. An entry with
// no fragments checks only its kind, its status and its stream.
struct Refused {
  std::vector<std::string> args;
  ErrorKind kind;
  std::vector<std::string> fragments;  // each must appear in the rendered error
};

// Builds the refusal table, grouped by cause under the comments below. Each kind is pinned against
// the real definitions, so renaming an option, changing its value type or moving it between a
// command and the globals shows up as a failed entry. For example, init defines its own --force
// without a short form, so -f after init is unknown even though -f before init is the global flag.
std::vector<Refused> refused_cases() {
  using K = ErrorKind;
  // The exact text the suite choice renders with, in definition order. The four suite entries
  // below expect it verbatim, so adding, renaming or reordering a suite value means updating this
  // string.
  const std::string possible = "[possible values: pq3, pq5, pq5-slh, mte-pq5]";
  // Any word after a bare command with subcommands turns HelpWithoutArgs into another refusal:
  // keys --json is MissingSubcommand, and keys --version is an unknown argument. In the number
  // group each value is one past its top, e.g. 256 for 0..=255 and 4294967296 for 0..=4294967295.
  // By contrast, -1 and ten fail as invalid digits, and 18446744073709551616 reports overflow
  // instead of a range.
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

// Every refused case must fail with the expected kind, the usage-error status 2 and standard error
// as its stream, and every fragment must occur in the rendered text. SCOPED_TRACE labels each
// failure with the joined command line, which is how the table's entries are told apart in the
// output.
TEST_F(CommandLine, RefusedCommandLinesEndWithStatusTwo) {
  for (const auto& c : refused_cases()) {
    SCOPED_TRACE(joined(c.args));
    auto parsed = parse(c.args);
    // ASSERT_FALSE is fatal, so a line that parses ends the whole test body and the remaining
    // entries go unchecked.
    ASSERT_FALSE(parsed.ok());
    const ParseError& e = parsed.error();
    // The rendered message is streamed onto a kind mismatch so the actual refusal can be read
    // without rerunning.
    EXPECT_EQ(e.kind(), c.kind) << e.render();
    EXPECT_EQ(e.exit_code(), 2);
    EXPECT_TRUE(e.use_stderr());
    const std::string text = e.render();
    // On a missing fragment both the fragment and the full text are printed.
    for (const auto& f : c.fragments) EXPECT_NE(text.find(f), std::string::npos) << f << "\n" << text;
  }
}

// Help and version requests also come back as an error rather than a command, but with status 0
// and standard output. The four forms are help as a top-level subcommand, help inside keys, --help
// after keys, and top-level --version.
TEST_F(CommandLine, HelpAndVersionEndWithStatusZero) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"help", "keys"}, {"keys", "help", "generate"}, {"keys", "--help"}, {"--version"}}) {
    SCOPED_TRACE(joined(args));
    auto p = parse(args);
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(p.error().exit_code(), 0);
    EXPECT_FALSE(p.error().use_stderr());
  }
  // keys help generate is parsed again to check that it renders the generate subcommand's own
  // description, not the keys group help.
  auto help = parse({"keys", "help", "generate"});
  ASSERT_FALSE(help.ok());
  EXPECT_NE(help.error().render().find("Generate a new key bundle"), std::string::npos);
}

// The readers' own refusals, on matches that disagree with the definitions.
TEST(ReadCommand, ReportsMissingAndUnknownSubcommands) {
  // These Matches are built by hand, bypassing the parser, so each refusal comes from
  // read_command's own walk. An empty root has no subcommand chosen at all.
  Matches empty;
  auto none = read_command(empty);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "a subcommand is required but one was not provided");

  Matches unknown;
  // An unknown top-level name is refused with the name quoted in the message.
  unknown.set_subcommand("frobnicate", Matches{});
  auto bad = read_command(unknown);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "the subcommand 'frobnicate' wasn't recognized");

  Matches trust_bad;
  Matches inner;
  // One level down: trust is recognized, but its inner purge is refused in the same wording, so
  // nested subcommand names are checked as well.
  inner.set_subcommand("purge", Matches{});
  trust_bad.set_subcommand("trust", std::move(inner));
  auto t = read_command(trust_bad);
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().message(), "the subcommand 'purge' wasn't recognized");

  Matches keys_bare;
  // keys with an empty inner match gets the same message as the empty root.
  keys_bare.set_subcommand("keys", Matches{});
  auto k = read_command(keys_bare);
  ASSERT_FALSE(k.ok());
  EXPECT_EQ(k.error().message(), "a subcommand is required but one was not provided");
}

// The reader names a missing field by its id, not by its long option or value name. Here sign
// carries key but not sign_input, and the message ends in sign_input, whereas the parser's refusal
// of the same line shows --input <sign_input>.
TEST(ReadCommand, FirstMissingFieldNamesItsId) {
  // Builds a Path-kind value as if typed on the command line, with raw as its text.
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
  // An empty bench leaf is refused on suite, the field that the parsed line bench gets from its
  // default.
  Matches root2;
  root2.set_subcommand("bench", std::move(bench));
  auto b = read_command(root2);
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.error().message(), "the following required argument was not provided: suite");
}

// An optional field stored with another kind than the reader expects is a definition bug:
// it must surface, not read as absent and silently drop what the user typed.
TEST(ReadCommand, OptionalFieldOfTheWrongKindIsATypeMismatch) {
  // Like path_value, but with the kind as a parameter, so an id can be stored under a kind its
  // definition does not give it.
  auto stored = [](ValueKind kind, std::string raw) {
    Matches::Value v;
    v.kind = kind;
    v.source = ValueSource::CommandLine;
    v.raw = std::move(raw);
    return v;
  };
  // One case: the subcommand name, the id the message must quote, and the leaf matches placed
  // under that name.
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
    // armor is stored as a default-constructed Flag value so the read gets past it and reaches
    // context, the field under test.
    Matches::Value off;
    off.kind = ValueKind::Flag;
    sign.set("armor", off);
    sign.set("context", stored(ValueKind::Path, "ctx"));  // declared as a text
    cases.push_back({"sign", "context", std::move(sign)});
  }
  {
    Matches seal;
    seal.set("recipient", stored(ValueKind::Path, "a.qpub"));
    // The four seal flags get the same Flag entry so the read reaches suite.
    Matches::Value off;
    off.kind = ValueKind::Flag;
    for (const char* flag : {"stdin", "stdout", "armor", "json"}) seal.set(flag, off);
    seal.set("suite", stored(ValueKind::Choice, "pq9"));  // not one of the four
    // A Choice whose text is outside the suite values is reported as a type mismatch too, not as
    // an invalid value.
    cases.push_back({"seal", "suite", std::move(seal)});
  }
  // c is taken by non-const reference so its leaf can be moved into a fresh root; each leaf is
  // used once.
  for (auto& c : cases) {
    SCOPED_TRACE(c.command);
    Matches root;
    root.set_subcommand(c.command, std::move(c.leaf));
    auto r = read_command(root);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), ErrorKind::TypeMismatch);
    // The message quotes the id, e.g. mismatched types for argument 'context' in the sign case.
    EXPECT_EQ(r.error().message(), "mismatched types for argument '" + c.id + "'");
  }
}

}  // namespace
}  // namespace quvar::cli::command_line
