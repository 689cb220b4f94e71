// The quvar program as a user meets it: start-up, parsing outcomes, exit statuses, the
// error line, logging directives and the run context's refusals.
#include <gtest/gtest.h>

#include "golden.hpp"
#include "support/quvar_fixture.hpp"

namespace quvar::cli {
namespace {

using quvar::cli::testing::expect_golden;
using quvar::testing::RunOptions;
using quvar::testing::RunResult;

class Startup : public quvar::testing::QuvarTest {};

// This returns true when `needle` appears anywhere in `haystack`.
bool contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

// -V and --version print the same two lines.
TEST_F(Startup, VersionFlagPrintsNameVersionAndCredit) {
  for (const char* flag : {"--version", "-V"}) {
    const RunResult r = run({flag});
    EXPECT_EQ(r.status, 0) << flag;
    EXPECT_EQ(r.out, "quvar 1.2.0\nThe quvar developers\n") << flag;
    EXPECT_EQ(r.err, "") << flag;
  }
}

// A bare run prints the short help to stderr with status 2. -h prints the same text to stdout with
// status 0. --help and the help command print the longer form.
TEST_F(Startup, RootHelp) {
  const RunResult bare = run({});
  EXPECT_EQ(bare.status, 2);
  EXPECT_EQ(bare.out, "");
  expect_golden("e2e-root-help.txt", bare.err);

  const RunResult short_help = run({"-h"});
  EXPECT_EQ(short_help.status, 0);
  EXPECT_EQ(short_help.err, "");
  EXPECT_EQ(short_help.out, bare.err);

  const RunResult long_help = run({"--help"});
  EXPECT_EQ(long_help.status, 0);
  EXPECT_EQ(long_help.err, "");
  expect_golden("e2e-root-help-long.txt", long_help.out);

  const RunResult help_cmd = run({"help"});
  EXPECT_EQ(help_cmd.status, 0);
  EXPECT_EQ(help_cmd.out, long_help.out);
}

// Each command with subcommands, aliases included, acts like the root when run bare: usage on
// stderr and status 2, while --help gives status 0.
TEST_F(Startup, CommandsWithSubcommandsShowTheirHelpOnStderrWhenBare) {
  for (const char* cmd : {"keys", "cert", "encrypt", "enc", "decrypt", "dec", "container",
                          "config", "trust", "tau"}) {
    const RunResult bare = run({cmd});
    EXPECT_EQ(bare.status, 2) << cmd;
    EXPECT_EQ(bare.out, "") << cmd;
    const RunResult help = run({cmd, "--help"});
    EXPECT_EQ(help.status, 0) << cmd;
    EXPECT_TRUE(contains(bare.err, "Usage: quvar " + std::string(cmd) + " [OPTIONS] <COMMAND>"))
        << cmd << ":\n" << bare.err;
    EXPECT_TRUE(contains(help.out, "Usage: quvar " + std::string(cmd) + " [OPTIONS] <COMMAND>"))
        << cmd;
  }
  // rfind(x, 0) == 0 tests for a prefix: the bare keys help opens with the command's description
  // line.
  EXPECT_TRUE(run({"keys"}).err.rfind("Key management\n", 0) == 0);
}

// Global options alone, or config with only an option, still count as a missing subcommand.
TEST_F(Startup, GlobalOptionsWithoutACommandAreAMissingCommand) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--json"}, {"-q", "--color", "never"}, {"config", "--json"}}) {
    const RunResult r = run(args);
    EXPECT_EQ(r.status, 2) << args[0];
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(contains(r.err, "requires a subcommand but one was not provided")) << r.err;
  }
}

// When an option falls back to one of these variables, the value counts as a given argument. A
// bare run then reports a missing subcommand instead of printing the help.
TEST_F(Startup, EnvironmentFallbackCountsAsAnArgument) {
  for (const char* var : {"QUVAR_HOME", "QUVAR_CONFIG", "QUVAR_PROVIDER"}) {
    RunOptions opts;
    opts.env = {{var, "something"}};
    const RunResult r = run({}, opts);
    EXPECT_EQ(r.status, 2) << var;
    EXPECT_EQ(r.out, "") << var;
    EXPECT_TRUE(r.err.rfind("error: 'quvar' requires a subcommand but one was not provided", 0) == 0)
        << var << ":\n" << r.err;
  }
}

// An empty QUVAR_HOME or QUVAR_CONFIG reads as the option given with no value. That fails parsing
// with status 2, even for commands that never use the path.
TEST_F(Startup, EmptyPathVariablesBreakEveryCommandLine) {
  for (const char* var : {"QUVAR_HOME", "QUVAR_CONFIG"}) {
    RunOptions opts;
    opts.env = {{var, ""}};
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"version"}, {"config", "path"}}) {
      const RunResult r = run(args, opts);
      EXPECT_EQ(r.status, 2) << var;
      EXPECT_EQ(r.out, "");
      const std::string opt = std::string(var) == "QUVAR_HOME" ? "--home <HOME>" : "--config <CONFIG>";
      EXPECT_TRUE(r.err.rfind("error: a value is required for '" + opt + "' but none was supplied", 0) == 0)
          << r.err;
    }
  }
}

TEST_F(Startup, NumericOptionsAreRangeCheckedBeforeAnyCommandRuns) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"tau", "generate", "--key", "k.qkey", "--out", "t.qtau", "--sections", "256"},
       "invalid value '256' for '--sections <SECTIONS>': 256 is not in 0..=255"},
      {{"playground", "--port", "65536"},
       "invalid value '65536' for '--port <PORT>': 65536 is not in 0..=65535"},
      {{"keygen", "--expires-days", "4294967296"},
       "invalid value '4294967296' for '--expires-days <EXPIRES_DAYS>': 4294967296 is not in 0..=4294967295"},
      {{"keys", "generate", "--kdf-memory", "4294967296"},
       "invalid value '4294967296' for '--kdf-memory <KDF_MEMORY>': 4294967296 is not in 0..=4294967295"},
      {{"keygen", "--kdf-time", "-1"},
       "invalid value '-1' for '--kdf-time <KDF_TIME>': invalid digit found in string"},
      {{"keygen", "--kdf-threads", "two"},
       "invalid value 'two' for '--kdf-threads <KDF_THREADS>': invalid digit found in string"},
      {{"bench", "--iterations", "4294967296"},
       "invalid value '4294967296' for '--iterations <ITERATIONS>': 4294967296 is not in 0..=4294967295"},
      {{"playground", "--max-upload-mb", "18446744073709551616"},
       "invalid value '18446744073709551616' for '--max-upload-mb <MAX_UPLOAD_MB>': number too large to fit in target type"},
      {{"playground", "--port", ""},
       "invalid value '' for '--port <PORT>': cannot parse integer from empty string"},
  };
  for (const auto& c : cases) {
    const RunResult r = run(c.args);
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_EQ(r.out, "");
    // Only the first line is pinned, since the usage text follows it.
    EXPECT_TRUE(r.err.rfind("error: " + c.message + "\n", 0) == 0) << r.err;
  }
  // Nothing was created on the way.
  EXPECT_FALSE(std::filesystem::exists(tmp() / "t.qtau"));
}

TEST_F(Startup, SuiteValuesAreExactWithPossibleValuesAndATip) {
  // Suite names are matched exactly. pq4 gets the full multi-line error with the possible values
  // and a tip naming the nearest one.
  const RunResult near = run({"--suite", "pq4", "version"});
  EXPECT_EQ(near.status, 2);
  EXPECT_EQ(near.err,
            "error: invalid value 'pq4' for '--suite <SUITE>'\n"
            "  [possible values: pq3, pq5, pq5-slh, mte-pq5]\n"
            "\n"
            "  tip: a similar value exists: 'pq5'\n"
            "\n"
            "Usage: quvar [OPTIONS] <COMMAND>\n"
            "\n"
            "For more information, try '--help'.\n");
  // --suite after the command name is checked the same way, including case.
  const RunResult upper = run({"config", "show", "--suite", "PQ5"});
  EXPECT_EQ(upper.status, 2);
  EXPECT_TRUE(contains(upper.err, "invalid value 'PQ5' for '--suite <SUITE>'")) << upper.err;
  EXPECT_TRUE(contains(upper.err, "[possible values: pq3, pq5, pq5-slh, mte-pq5]"));
  // All four names pass.
  for (const char* s : {"pq3", "pq5", "pq5-slh", "mte-pq5"})
    EXPECT_EQ(run({"--suite", s, "version"}).status, 0) << s;
}

TEST_F(Startup, ACommandsOwnArgumentSuppressesTheGlobalShortForm) {
  // encrypt file has its own --force (no short form): -f is not accepted after it.
  const RunResult r = run({"encrypt", "file", "-f", "--recipient", "a.qpub", "--input", "x"});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.err.rfind("error: unexpected argument '-f' found\n", 0) == 0) << r.err;
  // init likewise.
  EXPECT_TRUE(run({"init", "-f"}).err.rfind("error: unexpected argument '-f' found\n", 0) == 0);
  // Elsewhere -f and -q/-y/-v are global and accepted after the command.
  EXPECT_EQ(run({"config", "path", "-f", "-q", "-y", "-v"}).status, 0);
}

TEST_F(Startup, GlobalOptionsBeforeOrAfterTheCommand) {
  // Only the opening of the JSON is pinned. The whole text then serves as the reference for --json
  // placed before the command.
  const RunResult own = run({"version", "--json"});
  ASSERT_EQ(own.status, 0);
  EXPECT_TRUE(own.out.rfind("{\n  \"build_time\": \"unknown\",", 0) == 0) << own.out;
  EXPECT_EQ(run({"--json", "version"}).out, own.out);

  const RunResult show = run({"config", "show", "--json"});
  ASSERT_EQ(show.status, 0);
  EXPECT_EQ(run({"--json", "config", "show"}).out, show.out);
  // --json is also accepted between config and show.
  EXPECT_EQ(run({"config", "--json", "show"}).out, show.out);

  // A global option with a value, before and after the command name.
  EXPECT_EQ(run({"--color", "never", "version"}).status, 0);
  // This is a valued global option in the attached = form, after the command.
  EXPECT_EQ(run({"version", "--color=always"}).status, 0);
}

TEST_F(Startup, JsonReachesACommandWithoutItsOwn) {
  // config path has no --json of its own; the global one is accepted after it and ignored.
  const RunResult r = run({"config", "path", "--json"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, (quvar_home() / "config.toml").string() + "\n");
}

TEST_F(Startup, VersionCommandText) {
  const RunResult r = run({"version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "quvar 1.2.0\n"
            "QuvAr quantum-safe encryption CLI\n"
            "The quvar developers\n"
            "\n"
            "Protocol:  QuvAr v1\n"
            "Provider:  liboqs\n"
            "Target:    linux/x86_64\n");
  // The JSON form is compared with a golden file rather than inline.
  expect_golden("e2e-version.json", run({"version", "--json"}).out);
}

TEST_F(Startup, BadLogDirectivesAreReportedFirstAndSkipped) {
  RunOptions opts;
  // Traced: quvar=loud has a bad level and x[y=debug a bad target, so each gets one ignoring line
  // in order. The empty part and plain info pass silently, so exactly two newlines appear and
  // stdout is untouched.
  opts.env = {{"QUVAR_LOG", "quvar=loud,,info,x[y=debug"}};
  const RunResult help = run({"--version"}, opts);
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, "quvar 1.2.0\nThe quvar developers\n");
  const auto first_nl = help.err.find('\n');
  ASSERT_NE(first_nl, std::string::npos);
  EXPECT_TRUE(help.err.rfind("ignoring `quvar=loud`: ", 0) == 0) << help.err;
  EXPECT_TRUE(help.err.substr(first_nl + 1).rfind("ignoring `x[y=debug`: ", 0) == 0) << help.err;
  EXPECT_EQ(std::count(help.err.begin(), help.err.end(), '\n'), 2);

  // Before a parse error too, and before anything else on stderr.
  opts.env = {{"QUVAR_LOG", "quvar=loud"}};
  // The warning comes before the parse error, at the very start of stderr.
  const RunResult bad = run({"nonsense"}, opts);
  EXPECT_EQ(bad.status, 2);
  EXPECT_TRUE(bad.err.rfind("ignoring `quvar=loud`: ", 0) == 0) << bad.err;
  EXPECT_TRUE(contains(bad.err, "\nerror: unrecognized subcommand 'nonsense'")) << bad.err;

  // Only commas, or good directives: nothing reported.
  // Bytes that are not UTF-8 count as an unset variable.
  for (const char* text : {",,,", "trace", "playground::http=debug,warn", "playground::http=trace",
                           "quvar=loud\xff"}) {
    opts.env = {{"QUVAR_LOG", text}};
    EXPECT_EQ(run({"--version"}, opts).err, "") << text;
  }
}

TEST_F(Startup, CommandErrorsAreOneLineWithStatusOne) {
  // A failure inside a command gives status 1 and a single error line, unlike parse failures,
  // which give status 2 and usage text.
  const RunResult r = run({"config", "get", "no.such"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: unknown config key: no.such\n");
}

TEST_F(Startup, ClosedStandardOutputIsAnError) {
  RunOptions opts;
  // With stdout closed, every write fails with EPIPE. Each of these commands ends with status 1
  // and the same line, which quotes the operating-system error.
  opts.stdout_closed = true;
  // JSON reports the failure itself; the table printer leaves it to the exit.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"config", "show", "--json"}, {"config", "show"}, {"version"}}) {
    const RunResult r = run(args, opts);
    EXPECT_EQ(r.status, 1) << args.back();
    EXPECT_EQ(r.err, "error: failed to write to standard output: Broken pipe (os error 32)\n");
  }
}

// ---- process properties, watched from inside by a preloaded probe ----

TEST_F(Startup, OneThreadAndNoIgnoredSigpipeLeftForChildren) {
  // This gives the config commands a file to read and one for set to rewrite.
  write_file(quvar_home() / "config.toml", "[defaults]\nsuite = \"pq3\"\n");
  struct Case {
    std::vector<std::string> args;
    bool stdout_closed = false;
  } cases[] = {
      {{"version"}},
      {{"--version"}},
      {{"version", "--json"}},
      {{"config", "show"}},
      {{"config", "show"}, true},
      {{"config", "set", "defaults.armor", "yes"}},
      {{"config", "get", "defaults.armor"}},
      {{"config", "get", "no.such"}},
      // builds the run context: configuration, provider selection, suite
      {{"pub", "--key", "missing.qkey"}},
      {{"--provider", "mock", "pub", "--key", "missing.qkey"}},
      {{"nonsense"}},
  };
  // The loader splits LD_PRELOAD at blanks and colons, which the build folder's path may hold:
  // the probe is named from the program's working folder, tmp(), instead.
  std::filesystem::create_symlink(QUVAR_PROCESS_PROBE, tmp() / "probe.so");
  // Each run preloads the probe with trace logging on. The probe's first stderr line must be its
  // load notice, and any later probe: line marks a failure it saw.
  for (const auto& c : cases) {
    RunOptions opts;
    opts.env = {{"LD_PRELOAD", "./probe.so"}, {"QUVAR_LOG", "trace"}};
    opts.stdout_closed = c.stdout_closed;
    const RunResult r = run(c.args, opts);
    const std::string what = c.args.back() + (c.stdout_closed ? " (stdout closed)" : "");
    ASSERT_TRUE(r.err.rfind("probe: loaded\n", 0) == 0) << what << ":\n" << r.err;
    // substr(14) skips "probe: loaded\n", which is 14 characters.
    EXPECT_FALSE(contains(r.err.substr(14), "probe:")) << what << ":\n" << r.err;
    // Closing stdout must still yield status 1 with the probe loaded.
    if (c.stdout_closed) {
      EXPECT_EQ(r.status, 1) << what;
    }
  }
}

// ---- run context, reached through a command that builds it first ----

class RunContextRefusals : public quvar::testing::QuvarTest {
 protected:
  // pub builds the run context before it reads its key file.
  RunResult pub(std::vector<std::string> extra, RunOptions opts = {}) const {
    // missing.qkey does not exist, so pub fails on the key file once the context is built. The
    // tests only check that no context error comes first.
    std::vector<std::string> args = {"pub", "--key", "missing.qkey"};
    args.insert(args.end(), extra.begin(), extra.end());
    return run(args, opts);
  }
};

// Which commands build the run context before anything else, and which never build it.
TEST_F(RunContextRefusals, OnlyTheKeyCommandsBuildItAndBuildItFirst) {
  // in.txt exists, so commands that read input would get past opening it if nothing stopped them
  // earlier.
  write_file(tmp() / "in.txt", "plain");
  const std::vector<std::vector<std::string>> building = {
      {"keys", "inspect", "k.qkey"},
      {"cert", "verify", "c.qcert"},
      {"encrypt", "text", "--recipient", "r.qpub", "--text", "hi"},
      {"enc", "file", "--recipient", "r.qpub", "--input", "in.txt"},
      {"encrypt", "stream", "--recipient", "r.qpub"},
      {"decrypt", "text", "--key", "k.qkey", "--input", "in.txt"},
      {"dec", "file", "--key", "k.qkey", "--input", "in.txt"},
      {"decrypt", "stream", "--key", "k.qkey"},
      {"sign", "--key", "k.qkey", "--input", "in.txt"},
      {"verify", "--input", "in.txt", "--signature", "s.qsig"},
      {"trust", "list"},
      {"bench"},
      {"keygen"},
      {"pub", "--key", "k.qkey"},
      {"seal", "--recipient", "r.qpub", "--text", "hi"},
      {"open", "--key", "k.qkey", "--input", "in.txt"},
      {"tau", "generate", "--key", "k.qkey", "--out", "t.qtau"},
  };
  const std::vector<std::vector<std::string>> not_building = {
      {"version"},
      {"config", "path"},
      {"armor", "in.txt"},
      {"dearmor", "in.txt"},
      {"container", "inspect", "--input", "in.txt"},
      {"inspect", "in.txt"},
      {"completions", "bash"},
      {"man"},
      {"mte"},
  };
  // This puts `front` before the command arguments, so the global options are parsed first.
  auto with = [](std::vector<std::string> front, const std::vector<std::string>& args) {
    front.insert(front.end(), args.begin(), args.end());
    return front;
  };
  // With a bogus provider, each building command fails with exactly the provider line and no
  // stdout, so the context is built before any file is used.
  for (const auto& args : building) {
    const RunResult r = run(with({"--provider", "bogus"}, args));
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.out, "") << args[0];
    EXPECT_EQ(r.err, "error: unknown provider: 'bogus'\n") << args[0];
  }
  for (const auto& args : not_building)
    EXPECT_FALSE(contains(run(with({"--provider", "bogus"}, args)).err, "provider")) << args[0];

  // A configuration that does not parse stops them before any input is read or output written.
  write_file(quvar_home() / "config.toml", "[defaults\n");
  for (const auto& args : building) {
    const RunResult r = run(args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.err, "error: failed to load QuvAr config\n") << args[0];
  }
  // Neither tau generate nor enc file produced output, so both stopped before writing.
  EXPECT_FALSE(std::filesystem::exists(tmp() / "t.qtau"));
  EXPECT_FALSE(std::filesystem::exists(tmp() / "in.txt.quvar"));
  // Commands that never build the context never load the configuration, so they never mention it.
  for (const auto& args : not_building)
    EXPECT_FALSE(contains(run(args).err, "config")) << args[0];
}

TEST_F(RunContextRefusals, ProviderSettings) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    std::string line;
  } cases[] = {
      {{"--provider", "Auto"}, {}, "error: unknown provider: 'Auto'\n"},
      {{"--provider", "oqs"}, {}, "error: unknown provider: 'oqs'\n"},
      {{}, {{"QUVAR_PROVIDER", ""}}, "error: unknown provider: ''\n"},
      {{}, {{"QUVAR_PROVIDER", "mock"}},
       "error: mock provider requested but --insecure-allow-mock was not set\n"},
      {{"--provider", "mock"}, {},
       "error: mock provider requested but --insecure-allow-mock was not set\n"},
      {{"--provider", "mock", "--insecure-allow-mock"}, {},
       "error: mock provider requested but binary was not compiled with insecure-mock feature\n"},
      // the command line outranks the environment
      {{"--provider", "nope"}, {{"QUVAR_PROVIDER", "liboqs"}}, "error: unknown provider: 'nope'\n"},
  };
  for (const auto& c : cases) {
    RunOptions opts;
    opts.env = c.env;
    const RunResult r = pub(c.args, opts);
    EXPECT_EQ(r.status, 1) << c.line;
    EXPECT_EQ(r.err, c.line);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(std::string("mock provider requested but --insecure-allow-mock was not set").size(), 61u);
}

TEST_F(RunContextRefusals, ConfiguredProviderIsUsedForAuto) {
  // With no provider, or with auto, the configured mock is used and refused.
  write_file(quvar_home() / "config.toml", "[defaults]\nprovider = \"mock\"\n");
  EXPECT_EQ(pub({}).err, "error: mock provider requested but --insecure-allow-mock was not set\n");
  EXPECT_EQ(pub({"--provider", "auto"}).err,
            "error: mock provider requested but --insecure-allow-mock was not set\n");
  // an explicit provider does not look at the file
  const RunResult liboqs = pub({"--provider", "liboqs"});
  // An explicit liboqs skips the file, so pub goes on to fail on the missing key.
  EXPECT_FALSE(contains(liboqs.err, "provider")) << liboqs.err;

  write_file(quvar_home() / "config.toml", "[defaults]\nprovider = \"Auto\"\n");
  // A bad configured name is reported just as one from the command line.
  EXPECT_EQ(pub({}).err, "error: unknown provider: 'Auto'\n");
}

// Configuration errors win over the provider check, even when mock is requested.
TEST_F(RunContextRefusals, ConfigurationFailuresComeBeforeTheProvider) {
  write_file(quvar_home() / "config.toml", "[defaults\n");
  EXPECT_EQ(pub({"--provider", "mock"}).err, "error: failed to load QuvAr config\n");

  // A port of 70000 is out of range, so the named file fails to load. The message gives the path
  // as supplied: relative from --config, absolute from QUVAR_CONFIG.
  write_file(tmp() / "bad.toml", "[playground]\nport = 70000\n");
  EXPECT_EQ(pub({"--config", "bad.toml", "--provider", "mock"}).err,
            "error: failed to load config from bad.toml\n");
  RunOptions env;
  env.env = {{"QUVAR_CONFIG", (tmp() / "bad.toml").string()}};
  EXPECT_EQ(pub({}, env).err, "error: failed to load config from " + (tmp() / "bad.toml").string() + "\n");
}

TEST_F(RunContextRefusals, MissingConfigFileMeansDefaults) {
  // A missing --config file is not an error. Defaults apply, and pub fails later on the key with
  // neither config nor provider in the line.
  const RunResult r = pub({"--config", "nowhere.toml"});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(contains(r.err, "config")) << r.err;
  EXPECT_FALSE(contains(r.err, "provider")) << r.err;
}

TEST_F(RunContextRefusals, HomeOptionChoosesTheConfigurationFile) {
  // --home other reads other/config.toml under the working folder, so its mock provider is
  // refused. Unlike config path and init, the run context honours --home.
  write_file(tmp() / "other/config.toml", "[defaults]\nprovider = \"mock\"\n");
  EXPECT_EQ(pub({"--home", "other"}).err,
            "error: mock provider requested but --insecure-allow-mock was not set\n");
  // --config wins over the home directory's file
  write_file(tmp() / "fine.toml", "");
  // An empty file named by --config wins over the home file, so no mock refusal appears.
  EXPECT_FALSE(contains(pub({"--home", "other", "--config", "fine.toml"}).err, "mock"));
}

}  // namespace
}  // namespace quvar::cli
