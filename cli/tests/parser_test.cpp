// The parser against a small tree shaped like the real one: globals with environment
// fallbacks, a command that owns a global's id, nested subcommands, typed values.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "quvar/cli/parser.hpp"
#include "quvar/cli/suite_arg.hpp"
#include "sample_tree.hpp"

namespace quvar::cli {
namespace {

// Every test starts and ends with TT_CONFIG and TT_PROVIDER unset, so a fallback set in one test
// cannot reach the next. tree() reads these variables when it is built.
class ParserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"TT_CONFIG", "TT_PROVIDER"}) unsetenv(v);
  }
  // TearDown reuses SetUp, so any variable a test has set is cleared again.
  void TearDown() override { SetUp(); }

  // Built after the test has set the environment: fallbacks are read here.
  static Command tree() {
    // The globals are a config path with an environment fallback, a provider defaulting to "auto"
    // with its own fallback, quiet as -q, and the sample suite, json and force arguments. The
    // commands are init; keys with generate and inspect; sign with out, context and a repeatable
    // tag; num with one option per unsigned width; and pair with two positionals.
    return sample::root("A test tool", "A test tool\n\nWith a longer story.")
        .version("0.1.0\nThe testers")
        .arg(Arg::option("config").path().env("TT_CONFIG").global().help("Config file"))
        .arg(Arg::option("provider")
                 .default_value("auto")
                 .env("TT_PROVIDER")
                 .global()
                 .help("Provider"))
        .arg(sample::suite())
        .arg(sample::json())
        .arg(sample::force())
        .arg(Arg::flag("quiet").short_name('q').global().help("Quiet"))
        .subcommand(sample::init())
        .subcommand(
            sample::keys()
                .subcommand(sample::generate("Subject")
                                .arg(Arg::option("org").short_name('o').help("Organization"))
                                .arg(Arg::flag("json").help("Output JSON summary"))
                                .after_help("EXAMPLES:\n  tool keys generate -s a@example.org"))
                .subcommand(Command("inspect")
                                .about("Inspect a key file")
                                .arg(Arg::positional("path").path().required().help("Key file"))
                                .arg(Arg::flag("json").help("Output JSON"))))
        .subcommand(sample::sign()
                        .arg(Arg::option("out").short_name('o').path().help("Output"))
                        .arg(Arg::option("context").help("Context"))
                        .arg(Arg::option("tag").repeatable().help("Tag")))
        .subcommand(Command("num")
                        .about("Numbers")
                        .arg(Arg::option("sections").u8())
                        .arg(Arg::option("port").u16())
                        .arg(Arg::option("days").u32())
                        .arg(Arg::option("max").u64()))
        .subcommand(Command("pair")
                        .about("Two positionals")
                        .arg(Arg::positional("key").required().help("Key"))
                        .arg(Arg::positional("value").help("Value")));
  }

  static std::vector<std::string> argv(std::vector<std::string> rest) {
    // The program name shown in usage comes from the file name of this first word, so messages
    // read "tool".
    rest.insert(rest.begin(), "/usr/local/bin/tool");
    return rest;
  }

  static Matches ok(std::vector<std::string> rest) {
    // Each call builds a fresh tree, so environment changes made earlier in the test take effect.
    // On failure the rendered error is recorded and empty Matches are returned so the test can go
    // on.
    auto r = try_parse(tree(), argv(std::move(rest)));
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().render());
    return r.ok() ? std::move(r).value() : Matches{};
  }

  static ParseError fails(std::vector<std::string> rest) {
    auto r = try_parse(tree(), argv(std::move(rest)));
    EXPECT_FALSE(r.ok());
    // When the parse succeeds unexpectedly, the failure is already recorded, and a TypeMismatch
    // error with message "parsed" is returned so the checks that follow fail readably.
    return r.ok() ? ParseError(ErrorKind::TypeMismatch, "parsed") : std::move(r).error();
  }

  static const Matches& leaf(const Matches& m) {
    // Follows the chain of chosen subcommands to the deepest one; with no subcommand, m itself is
    // returned.
    const Matches* cur = &m;
    while (cur->subcommand_matches()) cur = cur->subcommand_matches();
    return *cur;
  }
};

TEST_F(ParserTest, OptionSpellingsAllGiveTheSameValue) {
  // Separate value, "=" form, short separate, short attached, short with "=", and the options in
  // reverse order must all give the same values.
  const std::vector<std::vector<std::string>> spellings = {
      {"sign", "--key", "a.qkey", "--input", "f"}, {"sign", "--key=a.qkey", "--input=f"},
      {"sign", "-k", "a.qkey", "-i", "f"},         {"sign", "-ka.qkey", "-if"},
      {"sign", "-k=a.qkey", "-i=f"},               {"sign", "-i", "f", "-k", "a.qkey"},
  };
  for (const auto& s : spellings) {
    SCOPED_TRACE(s[1]);
    Matches m = ok(s);
    const Matches& sign = leaf(m);
    EXPECT_EQ(sign.get_path("key"), std::filesystem::path("a.qkey"));
    // The input option is read by its id "sign_input", which differs from its long name "--input".
    EXPECT_EQ(sign.get_path("sign_input"), std::filesystem::path("f"));
    EXPECT_EQ(sign.value_source("key"), ValueSource::CommandLine);
    // An absent optional argument is neither contained nor readable as text.
    EXPECT_FALSE(sign.contains("out"));
    EXPECT_FALSE(sign.get_text("context").has_value());
  }
}

TEST_F(ParserTest, ShortSwitchesClusterAndAValueEndsTheCluster) {
  // "-qf" sets two flags at once; in "-qk a.qkey", k has nothing left in its cluster, so the next
  // word becomes its value.
  Matches m = ok({"-qf", "sign", "-qk", "a.qkey", "-i", "-"});
  EXPECT_EQ(m.get_flag("quiet"), true);
  EXPECT_EQ(m.get_flag("force"), true);
  const Matches& sign = leaf(m);
  EXPECT_EQ(sign.get_path("key"), std::filesystem::path("a.qkey"));
  EXPECT_EQ(sign.get_path("sign_input"), std::filesystem::path("-"));  // "-" is a value
}

TEST_F(ParserTest, DoubleDashEndsOptions) {
  // After "--", both words fill the key and value positionals, and the json flag stays false.
  Matches m = ok({"pair", "--", "--json", "-x"});
  EXPECT_EQ(leaf(m).get_text("key"), "--json");
  EXPECT_EQ(leaf(m).get_text("value"), "-x");
  EXPECT_EQ(leaf(m).get_flag("json"), false);
}

TEST_F(ParserTest, ValueThatLooksLikeAnOptionIsNotTaken) {
  // A word starting with "--" is not taken as the value of the option before it. The tip shows the
  // "=" form; when the option is the last word, there is nothing to quote and so no tip.
  ParseError e = fails({"sign", "--key", "--input", "f"});
  EXPECT_EQ(e.kind(), ErrorKind::NoValue);
  EXPECT_EQ(e.message(), "a value is required for '--key <KEY>' but none was supplied");
  EXPECT_EQ(e.tips, std::vector<std::string>{"to pass '--input' as a value, use '--key=--input'"});
  EXPECT_TRUE(fails({"sign", "-i", "f", "--key"}).tips.empty());  // nothing followed
  // "--key=--x" is the way to give such a value.
  EXPECT_EQ(leaf(ok({"sign", "--key=--x", "-i", "f"})).get_path("key"),
            std::filesystem::path("--x"));
}

TEST_F(ParserTest, LongOptionsAreNotAbbreviatedAndNearNamesGetATip) {
  // "--in" is not accepted as a prefix of "--input", but it is close enough for a tip; "--zzzzzz"
  // is too far for one. Usage errors exit with 2 and go to stderr.
  ParseError e = fails({"sign", "--key", "a", "--in", "f"});
  EXPECT_EQ(e.kind(), ErrorKind::UnknownArgument);
  EXPECT_EQ(e.message(), "unexpected argument '--in' found");
  ASSERT_EQ(e.tips.size(), 1u);
  EXPECT_EQ(e.tips[0], "a similar argument exists: '--input'");
  EXPECT_EQ(e.usage, "Usage: tool sign [OPTIONS] --key <KEY> --input <sign_input>");
  EXPECT_EQ(e.exit_code(), 2);
  EXPECT_TRUE(e.use_stderr());

  ParseError far = fails({"sign", "--zzzzzz"});
  EXPECT_TRUE(far.tips.empty());
}

TEST_F(ParserTest, RepeatedOptionIsAnErrorUnlessRepeatable) {
  // A second --key is refused, as is a repeated global flag at the root. A repeatable option
  // accepts both uses, and get_text returns the last value, "y".
  ParseError e = fails({"sign", "-k", "a", "-i", "f", "--key", "b"});
  EXPECT_EQ(e.kind(), ErrorKind::ArgumentRepeated);
  EXPECT_EQ(e.message(), "the argument '--key <KEY>' cannot be used multiple times");
  EXPECT_EQ(fails({"--json", "--json", "init"}).kind(), ErrorKind::ArgumentRepeated);

  Matches m = ok({"sign", "-k", "a", "-i", "f", "--tag", "x", "--tag", "y"});
  EXPECT_EQ(leaf(m).get_text("tag"), "y");
}

TEST_F(ParserTest, FlagGivenAValueIsRefused) {
  // A flag written with "=" and a value is refused as an unexpected value.
  ParseError e = fails({"init", "--force=yes"});
  EXPECT_EQ(e.kind(), ErrorKind::UnexpectedValue);
  EXPECT_EQ(e.message(), "unexpected value 'yes' for '--force' found; no more were expected");
}

TEST_F(ParserTest, UnsignedValuesAreCheckedAgainstTheirRange) {
  struct Case {
    const char* option;
    const char* value;
    std::optional<std::uint64_t> expected;
    const char* cause;
  };
  // Each width accepts its maximum and refuses one more. Leading zeros are accepted, so
  // "0004294967295" fits in u32. A value past u64 gets the overflow message instead, and signs,
  // exponents and leading spaces count as invalid digits.
  const Case cases[] = {
      {"--sections", "0", 0, nullptr},
      {"--sections", "255", 255, nullptr},
      {"--sections", "256", std::nullopt, "256 is not in 0..=255"},
      {"--port", "65535", 65535, nullptr},
      {"--port", "65536", std::nullopt, "65536 is not in 0..=65535"},
      {"--days", "0004294967295", 4294967295u, nullptr},
      {"--days", "4294967296", std::nullopt, "4294967296 is not in 0..=4294967295"},
      {"--max", "18446744073709551615", 18446744073709551615u, nullptr},
      {"--max", "18446744073709551616", std::nullopt, "number too large to fit in target type"},
      {"--days", "", std::nullopt, "cannot parse integer from empty string"},
      {"--days", "-1", std::nullopt, "invalid digit found in string"},
      {"--days", "+1", std::nullopt, "invalid digit found in string"},
      {"--days", "1e3", std::nullopt, "invalid digit found in string"},
      {"--days", " 1", std::nullopt, "invalid digit found in string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " " + c.value);
    auto r = try_parse(tree(), argv({"num", c.option, c.value}));
    if (c.expected) {
      ASSERT_TRUE(r.ok()) << r.error().render();
      const Matches& num = leaf(r.value());
      // Skipping the two dashes gives the id, so "--days" is read as "days".
      EXPECT_EQ(num.get_u64(std::string(c.option + 2)), *c.expected);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().kind(), ErrorKind::InvalidValue);
      // The expected message names the option with its upper-cased id as value name, so "--port"
      // appears as "'--port <PORT>'".
      std::string opt = std::string(c.option);
      std::string vn = opt.substr(2);
      for (char& ch : vn) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      EXPECT_EQ(r.error().message(), "invalid value '" + std::string(c.value) + "' for '" + opt +
                                         " <" + vn + ">': " + c.cause);
    }
  }
}

TEST_F(ParserTest, TypedReadsNarrowToTheDeclaredWidth) {
  // 200 fits the u8 option and 8080 the u16 option; each is read back at its declared width.
  Matches m = ok({"num", "--sections", "200", "--port", "8080"});
  const Matches& num = leaf(m);
  EXPECT_EQ(num.get_u8("sections"), std::uint8_t{200});
  EXPECT_EQ(num.require_u16("port").value(), 8080);
  EXPECT_FALSE(num.get_u8("port").has_value());  // 8080 does not fit: not a u8 argument
  // Absent optional number: no value, and the reader error names the id.
  EXPECT_FALSE(num.contains("days"));
  // A missing number makes the require_ reader fail with the id named; it does not return zero.
  auto missing = num.require_u32("days");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "the following required argument was not provided: days");
  // Reading with another kind than declared is a mismatch, not a silent value.
  auto wrong = num.require_text("port");
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().kind(), ErrorKind::TypeMismatch);
}

TEST_F(ParserTest, SuiteValuesMatchExactlyWithPossibleValuesAndTip) {
  // Matching is exact and case-sensitive, so "PQ5" gets no tip, while "mte-pq5" is accepted.
  EXPECT_EQ(get_suite_arg(ok({"--suite", "mte-pq5", "init"}), "suite"), SuiteArg::MtePq5);
  struct Case {
    std::string value;
    std::string message;
    std::optional<std::string> tip;
  };
  // An invalid byte is shown as U+FFFD in the message yet still earns the pq5 tip, and an empty
  // value after "=" is reported as a missing value.
  const Case cases[] = {
      {"pq4", "invalid value 'pq4' for '--suite <SUITE>'", "pq5"},  // tie pq3/pq5: later
      {"PQ5", "invalid value 'PQ5' for '--suite <SUITE>'", std::nullopt},
      {"pq5slh", "invalid value 'pq5slh' for '--suite <SUITE>'", "pq5-slh"},
      {"mtepq5", "invalid value 'mtepq5' for '--suite <SUITE>'", "mte-pq5"},
      {"", "a value is required for '--suite <SUITE>' but none was supplied", std::nullopt},
      {"pq\xff", "invalid value 'pq\xEF\xBF\xBD' for '--suite <SUITE>'", "pq5"},
      // Similarity counts characters, not bytes: the two-byte letter is one character.
      {"pq\u00e95", "invalid value 'pq\u00e95' for '--suite <SUITE>'", "pq5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ParseError e = fails({"init", "--suite=" + c.value});
    EXPECT_EQ(e.message(), c.message);
    ASSERT_EQ(e.notes.size(), 1u);
    // Every case carries the possible-values note, even the empty value.
    EXPECT_EQ(e.notes[0], "[possible values: pq3, pq5, pq5-slh, mte-pq5]");
    if (c.tip) {
      ASSERT_EQ(e.tips.size(), 1u);
      EXPECT_EQ(e.tips[0], "a similar value exists: '" + *c.tip + "'");
    } else {
      EXPECT_TRUE(e.tips.empty()) << e.tips[0];
    }
  }
}

TEST_F(ParserTest, ParseSuiteArgStandsAlone) {
  Command cmd = tree();
  const Arg* suite = cmd.find_arg("suite");
  // parse_suite_arg also works outside a parse; with no Arg given, the option is rendered as
  // '...'.
  auto ok3 = parse_suite_arg(cmd, suite, "pq3");
  ASSERT_TRUE(ok3.ok());
  EXPECT_EQ(ok3.value(), SuiteArg::Pq3);
  auto bad = parse_suite_arg(cmd, nullptr, "pq4");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "invalid value 'pq4' for '...'");
  EXPECT_EQ(bad.error().tips.at(0), "a similar value exists: 'pq5'");
  // The names come in declaration order, which is also the order of the possible-values note.
  EXPECT_EQ(suite_arg_names(), (std::vector<std::string>{"pq3", "pq5", "pq5-slh", "mte-pq5"}));
  EXPECT_EQ(suite_arg_to_suite_id(SuiteArg::Pq5Slh), crypto::SuiteId::PQ5Slh);
  EXPECT_EQ(suite_arg_to_suite_id(SuiteArg::MtePq5), crypto::SuiteId::MtePq5);
}

TEST_F(ParserTest, TextMustBeUtf8PathsNeedNotBeButMustNotBeEmpty) {
  // Paths keep raw bytes that are not UTF-8, and an empty text value is a real value, unlike an
  // empty path.
  Matches m = ok({"sign", "-k", "k\xff.qkey", "-i", "f", "--context", ""});
  EXPECT_EQ(leaf(m).get_path("key")->native(), "k\xff.qkey");
  EXPECT_EQ(leaf(m).get_text("context"), "");  // empty text is a value

  ParseError bad_text = fails({"sign", "-k", "k", "-i", "f", "--context", "a\xc3"});
  EXPECT_EQ(bad_text.kind(), ErrorKind::InvalidValue);
  // "a\xc3" ends inside a two-byte sequence; the message shows U+FFFD in its place and gives
  // "invalid UTF-8" as the cause.
  EXPECT_EQ(bad_text.message(), "invalid value 'a\xEF\xBF\xBD' for '--context <CONTEXT>': invalid UTF-8");

  // An empty path is refused as a missing value in every spelling: separate, long "=" and short
  // "=".
  for (std::vector<std::string> args : {std::vector<std::string>{"sign", "-k", "", "-i", "f"},
                                        std::vector<std::string>{"sign", "--key=", "-i", "f"},
                                        std::vector<std::string>{"sign", "-k=", "-i", "f"}}) {
    ParseError e = fails(args);
    EXPECT_EQ(e.kind(), ErrorKind::NoValue);
    EXPECT_EQ(e.message(), "a value is required for '--key <KEY>' but none was supplied");
  }
}

TEST_F(ParserTest, GlobalsAreAcceptedAtEveryLevel) {
  // The global json is accepted before keys, between keys and inspect, and after the positional.
  // The root, keys and inspect all read true.
  for (const auto& args : {std::vector<std::string>{"--json", "keys", "inspect", "a.qpub"},
                           std::vector<std::string>{"keys", "--json", "inspect", "a.qpub"},
                           std::vector<std::string>{"keys", "inspect", "a.qpub", "--json"}}) {
    Matches m = ok(args);
    EXPECT_EQ(m.get_flag("json"), true);
    EXPECT_EQ(leaf(m).get_flag("json"), true);  // the command's own json shares the value
    EXPECT_EQ(m.subcommand_matches()->get_flag("json"), true);
  }
  // A global short flag after sign's own arguments still sets the root's value.
  Matches quiet = ok({"sign", "-k", "a", "-i", "f", "-q"});
  EXPECT_EQ(quiet.get_flag("quiet"), true);
}

TEST_F(ParserTest, CommandOwningAGlobalIdDropsTheGlobalAndItsShortForm) {
  // init has its own --force without a short form.
  EXPECT_EQ(leaf(ok({"init", "--force"})).get_flag("force"), true);
  // "-f" before init sets the global force, and init's own force reads the same value because they
  // share an id. After init, though, -f is unknown, since init's force has no short form.
  Matches m = ok({"-f", "init"});
  EXPECT_EQ(leaf(m).get_flag("force"), true);
  EXPECT_EQ(m.get_flag("force"), true);
  ParseError e = fails({"init", "-f"});
  EXPECT_EQ(e.kind(), ErrorKind::UnknownArgument);
  EXPECT_EQ(e.message(), "unexpected argument '-f' found");
  // A global whose short form the command uses for something else is not received there.
  Matches org = ok({"keys", "generate", "-o", "Acme"});
  EXPECT_EQ(leaf(org).get_text("org"), "Acme");
}

TEST_F(ParserTest, GlobalValuesMergeBySourceAndDepth) {
  struct Case {
    std::vector<std::string> args;
    SuiteArg expected;
    ValueSource source;
  };
  // With no suite given, keys generate gets Pq5 from a default. When it is given at several
  // depths, the deepest wins: pq3 at the root and mte-pq5 at generate give mte-pq5. All three
  // levels then report the same value and source.
  const Case cases[] = {
      {{"keys", "generate"}, SuiteArg::Pq5, ValueSource::Default},
      {{"--suite", "pq3", "keys", "generate"}, SuiteArg::Pq3, ValueSource::CommandLine},
      {{"keys", "--suite", "pq3", "generate"}, SuiteArg::Pq3, ValueSource::CommandLine},
      {{"keys", "generate", "--suite", "pq5-slh"}, SuiteArg::Pq5Slh, ValueSource::CommandLine},
      {{"--suite", "pq3", "keys", "generate", "--suite", "mte-pq5"}, SuiteArg::MtePq5,
       ValueSource::CommandLine},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.size());
    Matches m = ok(c.args);
    EXPECT_EQ(get_suite_arg(m, "suite"), c.expected);
    EXPECT_EQ(get_suite_arg(*m.subcommand_matches(), "suite"), c.expected);
    EXPECT_EQ(get_suite_arg(leaf(m), "suite"), c.expected);
    EXPECT_EQ(leaf(m).value_source("suite"), c.source);
  }
  // Without a suite anywhere on a command that has no default, nothing is stored.
  Matches none = ok({"init"});
  EXPECT_FALSE(none.contains("suite"));
  EXPECT_FALSE(leaf(none).contains("suite"));
}

TEST_F(ParserTest, EnvironmentFallbackRanksBetweenCommandLineAndDefault) {
  // The provider's sources rank as default, below environment, below command line; each read also
  // reports which source won.
  EXPECT_EQ(ok({"init"}).get_text("provider"), "auto");
  EXPECT_EQ(ok({"init"}).value_source("provider"), ValueSource::Default);

  setenv("TT_PROVIDER", "liboqs", 1);
  Matches env = ok({"init"});
  EXPECT_EQ(env.get_text("provider"), "liboqs");
  EXPECT_EQ(env.value_source("provider"), ValueSource::Env);
  EXPECT_EQ(leaf(env).get_text("provider"), "liboqs");

  Matches cl = ok({"init", "--provider", "auto"});
  EXPECT_EQ(cl.get_text("provider"), "auto");
  EXPECT_EQ(cl.value_source("provider"), ValueSource::CommandLine);

  // Read when the tree is built: a later change does not reach the parser.
  Command built = tree();
  setenv("TT_PROVIDER", "other", 1);
  auto r = try_parse(built, argv({"init"}));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().get_text("provider"), "liboqs");

  // An empty variable is a typed empty value: fine for text.
  setenv("TT_PROVIDER", "", 1);
  EXPECT_EQ(ok({"init"}).get_text("provider"), "");
}

TEST_F(ParserTest, EmptyPathFromEnvironmentFailsEveryCommandLine) {
  // An empty TT_CONFIG fails even the bare command and "keys", where help would otherwise be
  // shown. The fallback counts as an argument, and an empty path is refused.
  setenv("TT_CONFIG", "", 1);
  for (const auto& args : {std::vector<std::string>{"init"}, std::vector<std::string>{},
                           std::vector<std::string>{"keys"}}) {
    ParseError e = fails(args);
    EXPECT_EQ(e.kind(), ErrorKind::NoValue);
    EXPECT_EQ(e.message(), "a value is required for '--config <CONFIG>' but none was supplied");
    EXPECT_EQ(e.exit_code(), 2);
  }
  // A non-empty fallback is accepted as the config path.
  setenv("TT_CONFIG", "/etc/tool.toml", 1);
  EXPECT_EQ(ok({"init"}).get_path("config"), std::filesystem::path("/etc/tool.toml"));
}

TEST_F(ParserTest, BareCommandsShowHelpOnStderrUnlessAnArgumentOrEnvValueIsThere) {
  // A bare command shows only the short about text ("A test tool"), not the longer story, and it
  // counts as an error: exit 2 on stderr.
  ParseError bare = fails({});
  EXPECT_EQ(bare.kind(), ErrorKind::HelpWithoutArgs);
  EXPECT_EQ(bare.exit_code(), 2);
  EXPECT_TRUE(bare.use_stderr());
  EXPECT_EQ(bare.render().rfind("A test tool\n\nUsage: tool [OPTIONS] <COMMAND>\n", 0), 0u);

  ParseError keys = fails({"keys"});
  EXPECT_EQ(keys.kind(), ErrorKind::HelpWithoutArgs);
  EXPECT_EQ(keys.render().rfind("Key management\n\nUsage: tool keys [OPTIONS] <COMMAND>\n", 0),
            0u);

  // With a flag present, the missing subcommand becomes a plain error instead of help.
  for (const auto& args : {std::vector<std::string>{"--json"},
                           std::vector<std::string>{"keys", "--json"}}) {
    ParseError e = fails(args);
    EXPECT_EQ(e.kind(), ErrorKind::MissingSubcommand);
    EXPECT_EQ(e.exit_code(), 2);
  }
  ParseError e = fails({"keys", "--json"});
  EXPECT_EQ(e.message(), "'tool keys' requires a subcommand but one was not provided");
  // The listed subcommands include the implicit help.
  EXPECT_EQ(e.notes.at(0), "[subcommands: generate, inspect, help]");

  // An environment fallback counts as an argument; a default does not.
  setenv("TT_PROVIDER", "x", 1);
  EXPECT_EQ(fails({}).kind(), ErrorKind::MissingSubcommand);
  EXPECT_EQ(fails({"keys"}).kind(), ErrorKind::MissingSubcommand);
}

TEST_F(ParserTest, HelpAndVersionEndTheParseWithStatusZero) {
  struct Case {
    std::vector<std::string> args;
    std::string starts_with;
  };
  // -h shows the short about, while --help and the help subcommand show the long one. help works
  // before or inside a command path, and h can end a short cluster such as -qh.
  const Case cases[] = {
      {{"-h"}, "A test tool\n\nUsage: tool [OPTIONS] <COMMAND>\n"},
      {{"--help"}, "A test tool\n\nWith a longer story.\n\nUsage: tool"},
      {{"help"}, "A test tool\n\nWith a longer story.\n\nUsage: tool"},
      {{"help", "keys"}, "Key management\n\nUsage: tool keys [OPTIONS] <COMMAND>\n"},
      {{"help", "keys", "generate"}, "Generate a key\n\nUsage: tool keys generate [OPTIONS]\n"},
      {{"keys", "help", "generate"}, "Generate a key\n\nUsage: tool keys generate [OPTIONS]\n"},
      {{"keys", "generate", "-qh"}, "Generate a key\n\nUsage: tool keys generate [OPTIONS]\n"},
      // Help wins over later errors but not over earlier ones.
      {{"sign", "--help", "--bogus"}, "Sign a file\n\nUsage: tool sign [OPTIONS] --key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    ParseError e = fails(c.args);
    EXPECT_EQ(e.kind(), ErrorKind::DisplayHelp);
    EXPECT_EQ(e.exit_code(), 0);
    EXPECT_FALSE(e.use_stderr());
    EXPECT_EQ(e.render().rfind(c.starts_with, 0), 0u) << e.render();
  }
  // An unknown argument before --help wins over the help.
  EXPECT_EQ(fails({"sign", "--bogus", "--help"}).kind(), ErrorKind::UnknownArgument);

  // Version is only known at the root; its output is the program name, a space, then the version
  // text verbatim, second line included.
  for (const char* v : {"-V", "--version"}) {
    ParseError e = fails({v});
    EXPECT_EQ(e.kind(), ErrorKind::DisplayVersion);
    EXPECT_EQ(e.render(), "tool 0.1.0\nThe testers\n");
    EXPECT_EQ(e.exit_code(), 0);
  }
  // Below the root, --version is just an unknown argument.
  ParseError sub = fails({"keys", "--version"});
  EXPECT_EQ(sub.kind(), ErrorKind::UnknownArgument);
  EXPECT_EQ(sub.message(), "unexpected argument '--version' found");

  // help followed by a path that does not exist is an invalid subcommand, not help.
  ParseError bad = fails({"help", "keys", "nope"});
  EXPECT_EQ(bad.kind(), ErrorKind::InvalidSubcommand);
  EXPECT_EQ(bad.message(), "unrecognized subcommand 'nope'");
}

TEST_F(ParserTest, MissingRequiredArgumentsAreListed) {
  // Missing required arguments are listed in declaration order as they appear in usage;
  // positionals are shown as <PATH> or <KEY>, and the optional value is not listed.
  ParseError e = fails({"sign", "-o", "x"});
  EXPECT_EQ(e.kind(), ErrorKind::MissingRequired);
  EXPECT_EQ(e.message(), "the following required arguments were not provided:");
  EXPECT_EQ(e.notes, (std::vector<std::string>{"--key <KEY>", "--input <sign_input>"}));
  EXPECT_EQ(fails({"keys", "inspect"}).notes, std::vector<std::string>{"<PATH>"});
  EXPECT_EQ(fails({"pair"}).notes, std::vector<std::string>{"<KEY>"});
}

TEST_F(ParserTest, PositionalsFillInOrderAndExtrasAreRefused) {
  // Positionals fill in order, and the optional second stays absent when it is not given. A third
  // word is refused, and usage marks the optional one as [VALUE].
  Matches one = ok({"pair", "k"});
  EXPECT_EQ(leaf(one).get_text("key"), "k");
  EXPECT_FALSE(leaf(one).contains("value"));
  Matches two = ok({"pair", "k", "v"});
  EXPECT_EQ(leaf(two).get_text("value"), "v");
  ParseError extra = fails({"pair", "k", "v", "w"});
  EXPECT_EQ(extra.kind(), ErrorKind::UnknownArgument);
  EXPECT_EQ(extra.message(), "unexpected argument 'w' found");
  EXPECT_EQ(extra.usage, "Usage: tool pair [OPTIONS] <KEY> [VALUE]");
}

TEST_F(ParserTest, UnknownSubcommandsGetATip) {
  // A misspelt subcommand gets a tip naming the nearest one, and usage is that of the parent
  // command.
  ParseError e = fails({"keys", "genrate"});
  EXPECT_EQ(e.kind(), ErrorKind::InvalidSubcommand);
  EXPECT_EQ(e.message(), "unrecognized subcommand 'genrate'");
  EXPECT_EQ(e.tips, std::vector<std::string>{"a similar subcommand exists: 'generate'"});
  EXPECT_EQ(e.usage, "Usage: tool keys [OPTIONS] <COMMAND>");
}

TEST_F(ParserTest, ErrorRenderingHasMessageNotesTipsUsageAndHint) {
  // The layout is: "error: " and the message, notes indented two spaces, a blank line, tips as "
  // tip: ", a blank line, usage, a blank line, and the help hint.
  ParseError e = fails({"init", "--suite", "pq4"});
  EXPECT_EQ(e.render(),
            "error: invalid value 'pq4' for '--suite <SUITE>'\n"
            "  [possible values: pq3, pq5, pq5-slh, mte-pq5]\n"
            "\n"
            "  tip: a similar value exists: 'pq5'\n"
            "\n"
            "Usage: tool init [OPTIONS]\n"
            "\n"
            "For more information, try '--help'.\n");
  // Styled: the same words with escapes around the markers only.
  std::string styled = e.render(true);
  // Styled rendering makes "error:" bold red and then resets; the message text itself is unstyled.
  EXPECT_NE(styled.find("\x1b[1m\x1b[31merror:\x1b[0m invalid value 'pq4'"), std::string::npos);
}

TEST_F(ParserTest, ReaderErrorsFormatAgainstTheRoot) {
  // An error built outside a parse has no usage until with_usage attaches the root's usage under
  // the given program name.
  ParseError e = ParseError::missing_argument("sign_input");
  e.with_usage(tree(), "tool");
  EXPECT_EQ(e.render(),
            "error: the following required argument was not provided: sign_input\n\n"
            "Usage: tool [OPTIONS] <COMMAND>\n\n"
            "For more information, try '--help'.\n");
  EXPECT_EQ(e.exit_code(), 2);
  // These factory messages are worded differently from the parse-time ones, such as "unrecognized
  // subcommand".
  EXPECT_EQ(ParseError::missing_subcommand().message(),
            "a subcommand is required but one was not provided");
  EXPECT_EQ(ParseError::invalid_subcommand("zap").message(),
            "the subcommand 'zap' wasn't recognized");
}

TEST_F(ParserTest, TakeSubcommandMovesTheChosenCommandOut) {
  // take_subcommand hands over the name and matches once; a second call finds nothing, while the
  // globals stay readable at the root.
  Matches m = ok({"--json", "keys", "inspect", "a.qpub"});
  ASSERT_NE(m.subcommand_matches(), nullptr);
  auto keys = m.take_subcommand();
  ASSERT_TRUE(keys.has_value());
  EXPECT_EQ(keys->first, "keys");
  EXPECT_FALSE(m.take_subcommand().has_value());
  EXPECT_EQ(m.get_flag("json"), true);  // the globals stay at the root
  auto inspect = keys->second.take_subcommand();
  ASSERT_TRUE(inspect.has_value());
  EXPECT_EQ(inspect->first, "inspect");
  EXPECT_EQ(inspect->second.require_path("path").value(), std::filesystem::path("a.qpub"));
}

TEST(ParserFunctions, ProgramNameIsTheFileNameOfArgv0) {
  // Only the last path component is kept, with or without directories.
  EXPECT_EQ(program_name("/usr/local/bin/quvar"), "quvar");
  EXPECT_EQ(program_name("./q"), "q");
  EXPECT_EQ(program_name("quvar"), "quvar");
  // With only argv[0] and a required subcommand, the error's usage is built from the renamed file
  // name.
  auto r = try_parse(Command("root").require_subcommand().subcommand(Command("x")),
                     {"/opt/bin/renamed"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().usage, "Usage: renamed [OPTIONS] <COMMAND>");
}

TEST(ParserFunctions, JaroSimilarity) {
  // For "in" and "input", both letters match in order, giving (2/2 + 2/5 + 2/2) / 3 = 0.8.
  EXPECT_NEAR(jaro_similarity("MARTHA", "MARHTA"), 0.9444, 1e-4);
  EXPECT_NEAR(jaro_similarity("DIXON", "DICKSONX"), 0.7667, 1e-4);
  EXPECT_NEAR(jaro_similarity("in", "input"), 0.8, 1e-9);
  // No common characters give 0, two empty strings give 1, and one empty string gives 0.
  EXPECT_DOUBLE_EQ(jaro_similarity("abc", "xyz"), 0.0);
  EXPECT_DOUBLE_EQ(jaro_similarity("", ""), 1.0);
  EXPECT_DOUBLE_EQ(jaro_similarity("a", ""), 0.0);
  // pq4 is exactly as close to pq3 as to pq5, which is why the suite tip must break a tie.
  EXPECT_DOUBLE_EQ(jaro_similarity("pq4", "pq3"), jaro_similarity("pq4", "pq5"));
  // Over characters: "\u00fc3" and "u3" share the "3" in the same place.
  EXPECT_NEAR(jaro_similarity("\u00fc3", "u3"), 2.0 / 3.0, 1e-9);
  EXPECT_DOUBLE_EQ(jaro_similarity("\u00e9", "\u00e9"), 1.0);
  // é and è are compared as whole characters, so their shared lead byte does not count as a match.
  EXPECT_DOUBLE_EQ(jaro_similarity("\u00e9", "\u00e8"), 0.0);  // same lead byte, other letter
  // Each invalid byte counts as one character, so only "a" matches: (1/2 + 1/2 + 1) / 3 = 2/3.
  EXPECT_NEAR(jaro_similarity("a\xff", "a\xfe"), 2.0 / 3.0, 1e-9);  // stray bytes: one each
}

}  // namespace
}  // namespace quvar::cli
